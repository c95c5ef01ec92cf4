// Runs matchpattern_with_separator and Q_stricmpext on arbitrary pattern and text. Short inputs are
// also checked against the plain recursions that define the matchers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crtlib.h"
#include "pathlib.h"
#include "../tests/unit/support/pathlib_ref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 8192)
		return 0;

	// first byte: flags; then pattern and text separated by the first zero byte
	byte flags = data[0];
	std::string rest((const char *)data + 1, size - 1);
	size_t cut = rest.find('\0');
	std::string pattern = rest.substr(0, cut);
	std::string text = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
	text = text.substr(0, text.find('\0'));

	static const char *sep_sets[] = { NULL, "", "/\\:", "\n", "a" };
	const char *seps = sep_sets[(flags >> 2) % 5];
	bool ci = flags & 1;
	bool least = flags & 2;

	int got = matchpattern_with_separator(text.c_str(), pattern.c_str(), ci, seps, least);
	bool gotprefix = Q_stricmpext(pattern.c_str(), text.c_str()) ? true : false;

	if (pattern.size() <= 10 && text.size() <= 14)
	{
		if (got != pathlib_ref::match(text.c_str(), pattern.c_str(), ci, seps, least))
			abort();
		if (gotprefix != pathlib_ref::prefix(pattern.c_str(), text.c_str()))
			abort();
	}
	return 0;
}
