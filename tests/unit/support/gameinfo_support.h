/*
 * gameinfo_support.h - scratch root directories for the game-description,
 * start-up and host-command tests: made the working directory and the host's
 * root, filled file by file, removed at the end.
 */
#pragma once

#include <string>
#include <time.h>

/* a new empty root under /tmp, made the working directory and fs_rootdir
   (no read-only root, a dedicated host); empty text when it can't be made */
std::string ScratchRoot(const char *tag);

/* writes root/rel (making its folders); a non-zero mtime is set on it */
bool WriteRootFile(const std::string &root, const std::string &rel, const std::string &text, time_t mtime = 0);

std::string ReadRootFile(const std::string &root, const std::string &rel);

void RemoveRoot(const std::string &root);
