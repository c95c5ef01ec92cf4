/*
 * pe_user.c - a freestanding x86-64 test library that imports from
 * base.dll (pe_base.c), so that loading it loads and binds the other.
 */
__declspec(dllimport) int pe_add(int a, int b);
__declspec(dllimport) int pe_counter(void);

__declspec(dllexport) int pe_twice_plus_counter(int a)
{
	return pe_add(a, a) + pe_counter();
}

int __stdcall DllEntry(void *instance, unsigned reason, void *reserved)
{
	(void)instance;
	(void)reason;
	(void)reserved;
	return 1;
}
