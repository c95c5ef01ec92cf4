/*
 * print_capture.h - sees every text the engine prints, through the
 * remote-console redirect (sv_redirect) that Sys_Print feeds. One capture may be
 * active at a time; it removes the redirect when it goes out of scope.
 */
#pragma once

#include <string>

class PrintCapture
{
  public:
	PrintCapture();
	~PrintCapture();
	PrintCapture(const PrintCapture &) = delete;
	PrintCapture &operator=(const PrintCapture &) = delete;

	std::string text() const;  /* everything printed, colour codes included */
	std::string plain() const; /* the same without "^digit" colour codes */
	void clear();
};
