/*
 * gameinfo_support.cpp - scratch roots of the game-description tests.
 */
#include "gameinfo_support.h"

#include <fstream>
#include <sstream>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "com_state.h"
#include "crtlib.h"
#include "fs_gameinfo.h"

// Builds a throwaway game root under /tmp and fills, reads and deletes it for tests. ScratchRoot
// also changes the process's working directory and the host globals; the path it returns is the
// root the other functions take, up to RemoveRoot, which does nothing for an empty one.
std::string ScratchRoot(const char *tag)
{
	std::string tmpl = std::string("/tmp/orvo_") + tag + "_XXXXXX";
	if (!mkdtemp(&tmpl[0]) || chdir(tmpl.c_str()) != 0)
		return "";
	Q_strncpy(fs_rootdir, tmpl.c_str(), sizeof(fs_rootdir));
	fs_rodir[0] = '\0';
	com.type = HOST_DEDICATED;
	return tmpl;
}

bool WriteRootFile(const std::string &root, const std::string &rel, const std::string &text, time_t mtime)
{
	std::string path = root + "/" + rel;
	// Starts behind the root's own slash, so only folders below it are made, outermost first:
	// maps/a/b.txt makes maps, then maps/a. The result is ignored because a folder may already
	// exist.
	for (size_t i = root.size() + 1; i < path.size(); i++)
		if (path[i] == '/')
			mkdir(path.substr(0, i).c_str(), 0777);

	std::ofstream out(path, std::ios::binary);
	out << text;
	out.close();
	if (!out)
		return false;
	if (mtime)
	{
		struct utimbuf t = { mtime, mtime };
		return utime(path.c_str(), &t) == 0;
	}
	return true;
}

std::string ReadRootFile(const std::string &root, const std::string &rel)
{
	std::ifstream in(root + "/" + rel, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

void RemoveRoot(const std::string &root)
{
	if (root.empty())
		return;
	(void)system(("rm -rf '" + root + "'").c_str());
}
