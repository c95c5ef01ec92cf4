/*
 * console_fixture.h - a console without a host: the host pool, the name
 * table, commands and variables, the host variables the console reads, and
 * the printed text (colour codes kept) seen through a PrintCapture.
 */
#ifndef CONSOLE_FIXTURE_H
#define CONSOLE_FIXTURE_H

#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "print_capture.h"

class ConsoleTest : public ::testing::Test
{
  public:
	/* arguments seen by the "rec" command, one "a|b|c" entry per call */
	static std::vector<std::string> recorded;

  protected:
	void SetUp() override;
	void TearDown() override;

	/* queues the text, runs the buffer once and returns what was printed */
	std::string Run(const std::string &text);
	/* what was printed since the last Run or Printed */
	std::string Printed();

	std::unique_ptr<PrintCapture> capture;
};

#endif
