// Tokenizes arbitrary text with buffers of every small size: a token never
// passes its buffer, every call that gives a token moves forward, and the
// position never leaves the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "com_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0 || size > 65536)
		return 0;

	int tokensize = 1 + data[0] % 64; // the first byte picks the buffer size
	std::vector<char> text(data + 1, data + size);
	text.push_back('\0');
	char *end = text.data() + strlen(text.data());

	// exactly tokensize bytes on the heap, so one byte too many is an ASan report
	char *token = (char *)malloc((size_t)tokensize);
	char *p = text.data();
	size_t calls = 0;

	for (;;)
	{
		char *next = COM_ParseFile(p, token, tokensize);
		if (strlen(token) >= (size_t)tokensize)
			abort();
		if (!next)
			break;
		if (next <= p || next > end)
			abort();
		p = next;
		if (++calls > size)
			abort();
	}

	free(token);
	return 0;
}
