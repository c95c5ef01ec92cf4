/*
 * pe_base.c - a freestanding test library for the PE image loader, built for
 * x86-64 and i686: data holding absolute addresses (moving the image needs its
 * relocations), an entry point that counts the attach and reports the
 * detach, and exports of both code and data.
 */
static int counter;
int *counter_ptr = &counter; /* absolute: relocated when the image moves */

__declspec(dllexport) const char pe_greeting_data[] = "hello from a PE image";
__declspec(dllexport) const char *pe_greeting_ptr = pe_greeting_data; /* absolute as well */

static int *detach_target;

__declspec(dllexport) int pe_add(int a, int b)
{
	return a + b;
}

__declspec(dllexport) int pe_counter(void)
{
	return *counter_ptr;
}

__declspec(dllexport) const char *pe_greeting(void)
{
	return pe_greeting_ptr;
}

/* the test hands in one of its own ints, which the detach sets */
__declspec(dllexport) void pe_set_detach_target(int *target)
{
	detach_target = target;
}

int __stdcall DllEntry(void *instance, unsigned reason, void *reserved)
{
	(void)instance;
	(void)reserved;
	if (reason == 1)
		(*counter_ptr)++;
	if (reason == 0 && detach_target)
		*detach_target = 1;
	return 1;
}
