/*
 * client_id.cpp - the client identity: its form checks, the Bloom filter of
 * serials it is built from, and the generator that keeps it in a per-user key
 * file (0600) and in ".orvo_id" of the game directory. A stored identity is
 * kept only while enough current serials match it; source failures are silent.
 */
#include "client_id.h"
#include "cmd.h"
#include "com_parse.h"
#include "crclib.h"
#include "crtlib.h"
#include "system.h"
#include "zone.h"
#include "filesystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* the two stored forms hide the filter behind different masks */
#define ID_KEY_MASK  0x7A3C5E1F0B2D4968ULL
#define ID_FILE_MASK 0x1B6E2F3A4C5D7E90ULL

#define ID_SOURCE_SIZE 4096 /* one source's text, as one read of a command's output was */
#define ID_MAX_DISKS   256  /* entries of /sys/block looked at */

static bloomfilter_t id; /* 0: no identity yet */
static char id_md5[33];
static char id_customid[256];
static char id_keyfile[4096];    /* "" for the default */
static char id_sourceroot[4096]; /* "" for "/" */

/* --- form -------------------------------------------------------------------- */

qboolean ID_Verify(const char *hex)
{
	int seen = 0, distinct = 0, len = 0;
	qboolean jump = false;
	char prev = 0;

	if (!hex)
		return false;
	for (; hex[len]; len++)
	{
		char c = Q_tolower(hex[len]);
		int v = Q_hexvalue((unsigned char)c);
		if (v < 0)
			return false;
		if (!(seen & (1 << v)))
		{
			seen |= 1 << v;
			distinct++;
		}
		if (len && (c - prev > 1 || prev - c > 1))
			jump = true; /* so neither one digit over and over nor a counting run passes */
		prev = c;
	}
	return len == 32 && jump && distinct >= 3;
}

qboolean ID_VerifyHEX(const char *hex)
{
	int seen = 0, distinct = 0;

	if (!hex || !*hex)
		return false;
	for (; *hex; hex++)
	{
		int v = Q_hexvalue((unsigned char)*hex);
		if (v < 0)
			return false;
		if (!(seen & (1 << v)))
		{
			seen |= 1 << v;
			distinct++;
		}
	}
	return distinct >= 3;
}

/* --- Bloom filter --------------------------------------------------------------- */

bloomfilter_t BloomFilter_Process(const char *buffer, int size)
{
	dword crc;
	bloomfilter_t value = 0;

	if (!buffer || size < 1 || size > 512)
		return 0;
	CRC32_Init(&crc);
	CRC32_ProcessBuffer(&crc, buffer, (size_t)size);
	/* every 6-bit group up to the highest non-zero one names a bit */
	while (crc)
	{
		value |= (bloomfilter_t)1 << (crc & 63);
		crc >>= 6;
	}
	return value;
}

bloomfilter_t BloomFilter_ProcessStr(const char *buffer)
{
	return buffer ? BloomFilter_Process(buffer, (int)Q_strlen(buffer)) : 0;
}

int BloomFilter_Weight(bloomfilter_t value)
{
	int weight = 0;

	for (; value; value &= value - 1)
		weight++;
	return weight;
}

qboolean BloomFilter_ContainsString(bloomfilter_t filter, const char *str)
{
	bloomfilter_t value = BloomFilter_ProcessStr(str);
	return (filter & value) == value;
}

/* --- sources ---------------------------------------------------------------------- */

/* at most size - 1 bytes of a file, terminated; false when nothing was read */
static qboolean ReadSmallFile(const char *path, char *out, size_t size)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	ssize_t n;

	out[0] = 0;
	if (fd < 0)
		return false;
	do
		n = read(fd, out, size - 1);
	while (n < 0 && errno == EINTR);
	close(fd);
	if (n <= 0)
		return false;
	out[n] = 0;
	return true;
}

static void SourcePath(const char *path, char *out, size_t size)
{
	Q_snprintf(out, size, "%s%s", id_sourceroot, path);
}

/* each serial of one source: adds it to value (process) or counts it when value holds it */
static int ScanSource(bloomfilter_t *value, const char *path, qboolean process)
{
	static char text[ID_SOURCE_SIZE], token[ID_SOURCE_SIZE]; /* main thread only */
	char full[4096 + 64];
	int count = 0;

	SourcePath(path, full, sizeof(full));
	if (ReadSmallFile(full, text, sizeof(text)))
	{
		char *data = text;
		while ((data = COM_ParseFile(data, token, ID_SOURCE_SIZE)) != NULL)
		{
			if (!ID_VerifyHEX(token))
				continue;
			if (process)
			{
				*value |= BloomFilter_ProcessStr(token);
				count++;
			}
			else if (BloomFilter_ContainsString(*value, token))
				count++;
		}
	}
	return count;
}

int ID_ProcessSource(bloomfilter_t *value, const char *path)
{
	return ScanSource(value, path, true);
}

int ID_CheckSource(bloomfilter_t value, const char *path)
{
	return ScanSource(&value, path, false);
}

/*
 * The disks: the serial each block device reports ("device/serial" for
 * NVMe and SCSI, "serial" for virtio). Loop devices and the like have none.
 */
static int ScanDisks(bloomfilter_t *value, qboolean process)
{
	char dir[4096 + 64];
	int count = 0, seen = 0;
	struct dirent *e;

	SourcePath("/sys/block", dir, sizeof(dir));
	DIR *d = opendir(dir);
	if (!d)
		return 0;
	while ((e = readdir(d)) != NULL && seen < ID_MAX_DISKS)
	{
		if (e->d_name[0] == '.')
			continue;
		seen++;
		const char *names[] = { "device/serial", "serial" };
		for (const char *name : names)
		{
			char path[512];
			Q_snprintf(path, sizeof(path), "/sys/block/%s/%s", e->d_name, name);
			count += ScanSource(value, path, process);
		}
	}
	closedir(d);
	return count;
}

/* the machine: the firmware's serial where it can be read, and the machine id */
static const char *const id_machinesources[] = {
	"/sys/class/dmi/id/product_serial",
	"/etc/machine-id",
};

bloomfilter_t ID_GenerateRawId(void)
{
	bloomfilter_t value = 0;

	ScanDisks(&value, true);
	for (const char *path : id_machinesources)
		ID_ProcessSource(&value, path);
	return value;
}

int ID_CheckRawId(bloomfilter_t value)
{
	int count = ScanDisks(&value, false);

	for (const char *path : id_machinesources)
		count += ID_CheckSource(value, path);
	return count;
}

void ID_Check(void)
{
	int weight = BloomFilter_Weight(id);
	int required = weight > 3 ? weight / 4 : 1;

	if (weight > 36)
	{
		id = 0; /* so many bits hold nearly any serial: not an identity */
		return;
	}
	if (ID_CheckRawId(id) < required)
		id = 0;
}

qboolean ID_ProcessFile(bloomfilter_t *value, const char *path)
{
	char buf[256];
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t n;

	if (fd < 0)
		return false;
	n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return false;
	buf[n] = 0;
	if (!ID_VerifyHEX(buf))
		return false;
	*value |= BloomFilter_Process(buf, (int)n);
	return true;
}

/* --- stored forms ------------------------------------------------------------------ */

void ID_SetPaths(const char *keyfile, const char *sourceroot)
{
	Q_strncpy(id_keyfile, keyfile ? keyfile : "", sizeof(id_keyfile));
	Q_strncpy(id_sourceroot, sourceroot && Q_strcmp(sourceroot, "/") ? sourceroot : "", sizeof(id_sourceroot));
}

static qboolean KeyFilePath(char *out, size_t size)
{
	const char *base;

	if (id_keyfile[0])
		return Q_strncpy(out, id_keyfile, size) < size;
	if ((base = getenv("XDG_CONFIG_HOME")) != NULL && base[0] == '/')
		return (size_t)Q_snprintf(out, size, "%s/orvond/orvo_id", base) < size;
	if ((base = getenv("HOME")) != NULL && base[0] == '/')
		return (size_t)Q_snprintf(out, size, "%s/.config/orvond/orvo_id", base) < size;
	return false;
}

/* up to 16 hexadecimal digits after leading blanks, as "%016llX" wrote them,
   with the mask removed; 0 (no identity) when there are none */
static bloomfilter_t ParseStored(const char *text, bloomfilter_t mask)
{
	bloomfilter_t value = 0;
	int digits = 0, v;

	while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
		text++;
	for (; digits < 16 && (v = Q_hexvalue((unsigned char)*text)) >= 0; text++, digits++)
		value = (value << 4) | (bloomfilter_t)v;
	return digits ? value ^ mask : 0;
}

static bloomfilter_t ReadKeyFile(void)
{
	char path[4096], text[261];

	if (!KeyFilePath(path, sizeof(path)))
		return 0;
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	if (fd < 0)
		return 0;
	ssize_t n = read(fd, text, sizeof(text) - 1);
	close(fd);
	if (n <= 0)
		return 0;
	text[n] = 0;
	return ParseStored(text, ID_KEY_MASK);
}

/* the key file and the folders above it that are missing, all private to the user */
static void WriteKeyFile(bloomfilter_t value)
{
	char path[4096], text[32];

	if (!KeyFilePath(path, sizeof(path)))
		return;
	for (char *p = path + 1; *p; p++)
	{
		if (*p != '/')
			continue;
		*p = 0;
		mkdir(path, 0700);
		*p = '/';
	}
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0)
		return;
	fchmod(fd, 0600); /* an older file keeps its mode otherwise */
	int len = Q_snprintf(text, sizeof(text), "%016llX", (unsigned long long)(value ^ ID_KEY_MASK));
	if (write(fd, text, (size_t)len) != len)
		MsgDev(D_NOTE, "ID_Init: could not write %s\n", path);
	close(fd);
}

/* --- commands and start-up ------------------------------------------------------------ */

static void ID_BloomFilter_f(void)
{
	bloomfilter_t value = 0;

	for (int i = 1; i < Cmd_Argc(); i++)
		value |= BloomFilter_ProcessStr(Cmd_Argv(i));
	Msg("%d %016llX\n", BloomFilter_Weight(value), (unsigned long long)value);
}

static void ID_VerifyHEX_f(void)
{
	Msg(ID_VerifyHEX(Cmd_Argv(1)) ? "Good\n" : "Bad\n");
}

void ID_SetCustomClientID(const char *customid)
{
	Q_strncpy(id_customid, customid ? customid : "", sizeof(id_customid));
}

const char *ID_GetMD5(void)
{
	return id_customid[0] ? id_customid : id_md5;
}

void ID_Init(void)
{
	MD5Context_t ctx;
	byte bytes[8], digest[16];

	Cmd_AddCommand("bloomfilter", ID_BloomFilter_f, "print bloomfilter raw value of arguments set");
	Cmd_AddCommand("verifyhex", ID_VerifyHEX_f, "check if id source seems to be fake");

	id = ReadKeyFile();
	ID_Check();

	if (!id)
	{
		fs_offset_t len = 0;
		byte *text = FS_LoadFile(".orvo_id", &len, false);
		if (text)
		{
			id = ParseStored((const char *)text, ID_FILE_MASK); /* the loaded copy ends in a zero byte */
			ID_Check();
			Mem_Free(text);
		}
	}

	if (!id)
		id = ID_GenerateRawId();

	for (int i = 0; i < 8; i++)
		bytes[i] = (byte)(id >> (8 * i));
	MD5Init(&ctx);
	MD5Update(&ctx, bytes, sizeof(bytes));
	MD5Final(digest, &ctx);
	for (int i = 0; i < 16; i++)
		Q_snprintf(id_md5 + 2 * i, 3, "%02hhx", digest[i]);

	WriteKeyFile(id);
	char text[32];
	int len = Q_snprintf(text, sizeof(text), "%016llX", (unsigned long long)(id ^ ID_FILE_MASK));
	FS_WriteFile(".orvo_id", text, len);
}
