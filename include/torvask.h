/* torvask: ZIP archive access for calling programs.
 *
 * A caller tests whether a file is a ZIP archive, walks an archive's central
 * directory one entry at a time through a record it owns, and extracts one
 * entry at a time to a named file (methods stored, shrunk, imploded and
 * deflated). Every outcome is an integer result code; nothing is thrown and
 * nothing is shown.
 *
 * Bind the exports by name (or, on Windows, by ordinal) or link against the
 * library. On Windows they use the WINAPI (stdcall) convention.
 */
#ifndef TORVASK_H
#define TORVASK_H

#include <stdint.h>

#if defined(_WIN32)
#define TORVASK_CALL __stdcall
#define TORVASK_EXPORT
#elif defined(__GNUC__)
#define TORVASK_CALL
#define TORVASK_EXPORT __attribute__((visibility("default")))
#else
#define TORVASK_CALL
#define TORVASK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One archive entry, filled by the directory walk. The caller owns the record
 * and leaves it alone while a walk is under way; the first three fields are
 * the library's bookkeeping. 107 bytes, packed, little-endian, on every target. */
#pragma pack(push, 1)
typedef struct ZIPDIRENTRY {
    uint32_t DirBuffer;     /* library handle of the walk's directory buffer, 0 for none */
    uint16_t DirBufferLen;  /* directory bytes held; 64000 marks a capped buffer */
    uint16_t DirPos;        /* offset of the next header in the buffer */
    uint32_t DateTime;      /* DOS time in the low word, DOS date in the high word */
    uint32_t UnpackedSize;  /* uncompressed size, as stored */
    uint32_t PackedSize;    /* compressed size, as stored */
    uint32_t HeaderPos;     /* file offset of the local header: pass it to UNZIPFILE */
    char EntryName[80];     /* at most 79 characters and a zero; '/' turned into '\' */
    uint16_t Method;        /* compression method, as stored */
    uint8_t DosAttributes;  /* DOS attribute byte for entries made on DOS, else 0 */
} ZIPDIRENTRY;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ZIPDIRENTRY) == 107, "ZIPDIRENTRY is 107 bytes");
#else
typedef char torvask_zipdirentry_is_107_bytes[sizeof(ZIPDIRENTRY) == 107 ? 1 : -1];
#endif

/* Results of GETFIRSTINZIP and GETNEXTINZIP. */
enum {
    DIR_OK = 0,           /* the record describes the next entry */
    DIR_END = 1,          /* no further entry; the library has released the walk */
    DIR_OPEN_FAILED = -1, /* archive cannot be opened or read, is empty, or has no end record */
    DIR_NO_ENTRIES = -2   /* the end record starts too early for any entry to stand before it */
};

/* Results of UNZIPFILE. */
enum {
    UZ_BUSY = -1,        /* another extraction is running */
    UZ_OK = 0,           /* extracted, CRC checked, date and time set */
    UZ_CRC_ERROR = 1,    /* CRC-32 of the output differs from the entry's */
    UZ_WRITE_ERROR = 2,  /* output cannot be created or written */
    UZ_READ_ERROR = 3,   /* archive cannot be opened, or its data ended early */
    UZ_BAD_DATA = 4,     /* bad local header or corrupt compressed data */
    UZ_CANCELLED = 5,    /* the progress window or the cancel key asked to stop */
    UZ_UNSUPPORTED = 6,  /* method outside the library's set */
    UZ_ENCRYPTED = 7     /* entry is encrypted */
};

/* Bit n stands for ZIP compression method n: stored, shrunk, imploded, deflated. */
#define TORVASK_METHOD_SET 0x00000143u

/* Progress notices: WM_COMMAND sent to the caller's window, wParam the caller's
 * identifier, lParam a pointer to a 16-bit percentage. Writing this value into
 * the percentage asks the extraction to stop. windows.h has a PROGRESS_CANCEL
 * of its own (1, an answer of CopyFileEx's callback): Windows callers write
 * TORVASK_PROGRESS_CANCEL, which means the same wherever it is included. */
#define TORVASK_WM_COMMAND 0x0111u
#define TORVASK_PROGRESS_CANCEL 0xFFFFu
#ifndef _WIN32
#define PROGRESS_CANCEL TORVASK_PROGRESS_CANCEL
#endif

/* Ordinal 1: the version word, 0x0102. */
TORVASK_EXPORT uint16_t TORVASK_CALL GETUNZIPDLLVERSION(void);

/* Ordinal 2: opens the walk and fills the record with the first entry. Names are
 * zero-terminated, 1 to 79 characters. Zero the record before its first use. */
TORVASK_EXPORT int16_t TORVASK_CALL GETFIRSTINZIP(const char *archive, ZIPDIRENTRY *record);

/* Ordinal 3: fills the record with the next entry; 1 at the end, the walk released. */
TORVASK_EXPORT int16_t TORVASK_CALL GETNEXTINZIP(ZIPDIRENTRY *record);

/* Ordinal 4: releases a walk early; harmless on a released record. */
TORVASK_EXPORT void TORVASK_CALL CLOSEZIPFILE(ZIPDIRENTRY *record);

/* Ordinal 5: 1 when the named file looks like a ZIP archive, else 0. */
TORVASK_EXPORT uint8_t TORVASK_CALL ISZIP(const char *name);

/* Ordinal 6: the set of methods that UNZIPFILE extracts, TORVASK_METHOD_SET. */
TORVASK_EXPORT uint32_t TORVASK_CALL GETSUPPORTEDMETHODS(void);

/* Ordinal 7: extracts the entry whose local header stands at header_pos to the
 * file `output` (an output name ending in '\' or '/' makes directories only).
 * `window`: a window (HWND on Windows; a stand-in window on POSIX, see
 * torvask_posix.h) that receives progress notices with `notify` as their
 * identifier, or null; without a window `notify` is the virtual-key code of a
 * cancel key, or 0. */
TORVASK_EXPORT int16_t TORVASK_CALL UNZIPFILE(const char *archive, const char *output,
                                              uint32_t header_pos, void *window, uint16_t notify);

/* Ordinal 8: the library's exit procedure; returns 1. */
TORVASK_EXPORT int16_t TORVASK_CALL WEP(int16_t exit_code);

#ifdef __cplusplus
}
#endif

#endif /* TORVASK_H */
