/*
 * sys_library.cpp - shared objects on POSIX: dlopen of a disk path or of an
 * image held in memory (an anonymous file), dlclose, and the load bias that
 * every symbol value of the object is added to. No name is ever asked of the
 * system's own look-up (dlsym): it would also answer from the dependencies.
 */
#include "platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static void SetError(char *error, size_t errorsize, const char *text)
{
	if (error && errorsize)
		snprintf(error, errorsize, "%s", text ? text : "unknown reason");
}

void *Platform_LoadLibrary(const char *path, char *error, size_t errorsize)
{
	dlerror();
	/* RTLD_NOW: a missing import fails here, not at the first call into it;
	   RTLD_LOCAL: the library's names never answer for later libraries */
	void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	if (!handle)
		SetError(error, errorsize, dlerror());
	return handle;
}

void *Platform_LoadLibraryImage(const char *name, const void *image, size_t size, char *error, size_t errorsize)
{
	char path[64];

	int fd = memfd_create(name && *name ? name : "library", MFD_CLOEXEC);
	if (fd < 0)
	{
		SetError(error, errorsize, strerror(errno));
		return NULL;
	}
	const char *p = (const char *)image;
	size_t left = size;
	while (left > 0)
	{
		ssize_t n = write(fd, p, left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
		{
			SetError(error, errorsize, n < 0 ? strerror(errno) : "short write");
			close(fd);
			return NULL;
		}
		p += n;
		left -= (size_t)n;
	}
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
	void *handle = Platform_LoadLibrary(path, error, errorsize);
	close(fd); /* the mappings keep the file alive */
	return handle;
}

void Platform_FreeLibrary(void *handle)
{
	if (handle)
		dlclose(handle);
}

qboolean Platform_LibraryBase(void *handle, uintptr_t *base)
{
	struct link_map *map = NULL;

	if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
		return false;
	*base = (uintptr_t)map->l_addr;
	return true;
}
