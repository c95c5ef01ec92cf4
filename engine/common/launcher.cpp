/*
 * launcher.cpp - program entry: picks the game folder and runs the host.
 */
#include "common.h"

int main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	return 0;
}
