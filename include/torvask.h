/* torvask.h -- interface of the torvask library, version 1.2

  torvask gives a calling program access to ZIP archives. A caller tests
  whether a file is a ZIP archive, walks an archive's central directory one
  entry at a time through a record it owns, and extracts one entry at a time
  to a named file: stored (method 0), shrunk (1), imploded (6) and deflated (8)
  entries, with the CRC-32 checked, the entry's date and time set on the new
  file, missing directories of the output path made, progress notices and
  cancel. Every outcome is an integer result code; nothing is thrown, nothing
  is shown, and a failed extraction leaves none of its bytes behind.

  Linux: libtorvask.so (SONAME libtorvask.so.1). Windows: torvask.dll (i686 and
  x86-64), the eight functions below exported by name and by ordinal, WINAPI
  (stdcall) convention, undecorated names. Link against the library, or bind
  the exports by name at run time (dlsym, GetProcAddress).

  Names. Archive and output names are zero-terminated strings of 1 to 79
  characters (bytes) in the host's character set (on Windows the ANSI code
  page). A longer or empty name is refused, never cut: GETFIRSTINZIP gives
  DIR_OPEN_FAILED, ISZIP 0, UNZIPFILE UZ_READ_ERROR (archive) or
  UZ_WRITE_ERROR (output); so is, on POSIX, a name that starts with a drive
  letter and ':'. Relative names start at the process's current directory,
  which the library never changes. An archive must be a disk file: a folder,
  FIFO, socket or device is refused at once with the same codes.

  Threads. One extraction runs at a time per process: an UNZIPFILE made while
  another is running (on another thread, or from a window procedure that the
  running call's message pump or progress notice entered) returns UZ_BUSY at
  once and touches nothing. Only when the running call's last message pump
  lies more than 30 s back (say, its notice receiver sits in a modal dialog)
  is its busy mark taken as stale: the new call goes ahead, and the old one
  finishes undisturbed on its own state. The two then run at once, so they
  must not share an output name: each may return UZ_OK while the file holds
  neither entry. A mark set before the process's first message pump never
  goes stale. A walk keeps its state in the caller's
  record, so walks on different records are independent: any number at once,
  on any threads, also while an extraction runs; one record serves one walk on
  one thread at a time. GETUNZIPDLLVERSION, GETSUPPORTEDMETHODS and ISZIP may
  be called at any time from any thread.

  Progress and cancel (UNZIPFILE's `window` and `notify`). With a window, each
  time the whole-number percentage of the entry's compressed data read so far
  changes, UNZIPFILE sends the window TORVASK_WM_COMMAND (WM_COMMAND), waiting
  for its answer: wParam is `notify`, lParam points to a uint16_t holding the
  percentage, 1 to 100 (0 is never sent). The receiver cancels by storing
  TORVASK_PROGRESS_CANCEL (0xFFFF) there before it returns; the pointer is
  valid only during the call. After a successful extraction one more notice
  carries 100; it cannot cancel. An entry whose sizes follow its data (ZIP
  flag bit 3) is measured against 2^31 - 1 bytes, so one of less than 21 MB
  gets only that final notice. Without a window, `notify` is the virtual-key code of a
  cancel key (0 for none): it is polled at each change of the percentage and
  cancels when it is down at that moment (POSIX: see TvSetKeyDown). A cancel
  makes UNZIPFILE return UZ_CANCELLED with the output erased. Before decoding,
  and then before every further 2048 bytes of compressed data (after every
  32 KB of a stored entry), UNZIPFILE empties the calling thread's message
  queue and dispatches what it takes (a dialog given as `window` gets its
  dialog keys first), so the caller's windows stay live and their procedures
  run inside the call. A quit request (WM_QUIT) taken there is posted again
  before the call returns, so the caller's own message loop still ends.
*/
#ifndef TORVASK_H
#define TORVASK_H

#include <stdint.h>

/* The library's version; GETUNZIPDLLVERSION returns it as one word. */
#define TORVASK_VERSION_MAJOR 1
#define TORVASK_VERSION_MINOR 2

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

/* One archive entry, filled by the directory walk. 107 bytes, packed,
   little-endian, on every target. The caller allocates it, zeroes it before
   its first use, and leaves it alone while a walk is open. The first three
   fields are the library's bookkeeping; the others describe the entry as its
   central-directory header stores it, with no check of their own (ZIP64
   records are not read: a size or position kept there reads 0xFFFFFFFF). */
#pragma pack(push, 1)
typedef struct ZIPDIRENTRY {
    uint32_t DirBuffer;     /* library handle of the walk's directory, 0 when no walk is open */
    uint16_t DirBufferLen;  /* directory bytes held; 64000: a larger directory, read in pieces */
    uint16_t DirPos;        /* offset of the next header in what is held */
    uint32_t DateTime;      /* last change, local time: DOS time in the low word (bits 15-11 hours,
                               10-5 minutes, 4-0 seconds / 2), DOS date in the high word (bits 15-9
                               years since 1980, 8-5 month 1-12, 4-0 day 1-31) */
    uint32_t UnpackedSize;  /* uncompressed size in bytes */
    uint32_t PackedSize;    /* compressed size in bytes */
    uint32_t HeaderPos;     /* byte offset of the entry's local header from the start of the
                               archive: pass it to UNZIPFILE */
    char EntryName[80];     /* the stored name, every '/' turned into '\', zero-terminated; cut to
                               its first 79 bytes when longer (so two long names may read alike)
                               and at a zero byte within it */
    uint16_t Method;        /* ZIP compression method number (0 stored, 1 shrunk, 6 imploded,
                               8 deflated, ...) */
    uint8_t DosAttributes;  /* DOS attribute byte (0x01 read-only, 0x02 hidden, 0x04 system,
                               0x10 directory, 0x20 archive) of an entry made on DOS or
                               Windows (host system 0); 0 for any other host */
} ZIPDIRENTRY;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ZIPDIRENTRY) == 107, "ZIPDIRENTRY is 107 bytes");
#else
typedef char torvask_zipdirentry_is_107_bytes[sizeof(ZIPDIRENTRY) == 107 ? 1 : -1];
#endif

/* Result codes. The directory codes (DIR_) and the extraction codes (UZ_) are
   two sets that share numbers: 1 is DIR_END from a walk but UZ_CRC_ERROR from
   UNZIPFILE, -1 is DIR_OPEN_FAILED or UZ_BUSY. GETFIRSTINZIP and GETNEXTINZIP
   return only directory codes, UNZIPFILE only extraction codes. */
enum {
    DIR_OK = 0,           /* the record holds the next entry; the walk stays open */
    DIR_END = 1,          /* no entry: end of the directory, damaged header or failed read; walk released */
    DIR_OPEN_FAILED = -1, /* archive cannot be opened or read, 0 bytes long, without end record; name refused */
    DIR_NO_ENTRIES = -2   /* the end record starts less than 46 bytes in: no room for any entry before it */
};

enum {
    UZ_BUSY = -1,        /* another extraction is running in this process; nothing was done */
    UZ_OK = 0,           /* extracted, CRC-32 matched, date and time set (or a directory name made) */
    UZ_CRC_ERROR = 1,    /* CRC-32 of the output differs (or a deflate header's length repeats overrun) */
    UZ_WRITE_ERROR = 2,  /* output cannot be created or written, or its name refused; no memory */
    UZ_READ_ERROR = 3,   /* archive cannot be opened or read, its name refused, or its data missing or cut short */
    UZ_BAD_DATA = 4,     /* no local header at header_pos, or corrupt compressed data */
    UZ_CANCELLED = 5,    /* the progress window or the cancel key asked to stop */
    UZ_UNSUPPORTED = 6,  /* method not in TORVASK_METHOD_SET (or shrunk with its sizes after the data) */
    UZ_ENCRYPTED = 7     /* the entry is encrypted */
};

/* Bit n stands for ZIP compression method n: stored, shrunk, imploded, deflated. */
#define TORVASK_METHOD_SET 0x00000143u

/* The progress notice and its cancel mark (see "Progress and cancel" above).
   windows.h has a PROGRESS_CANCEL of its own (1, an answer of CopyFileEx's
   callback): Windows callers write TORVASK_PROGRESS_CANCEL, which means the
   same wherever it is included. */
#define TORVASK_WM_COMMAND 0x0111u
#define TORVASK_PROGRESS_CANCEL 0xFFFFu
#ifndef _WIN32
#define PROGRESS_CANCEL TORVASK_PROGRESS_CANCEL
#endif


TORVASK_EXPORT uint16_t TORVASK_CALL GETUNZIPDLLVERSION(void);
/* Ordinal 1. Returns the version word: TORVASK_VERSION_MAJOR in the high byte,
   TORVASK_VERSION_MINOR in the low byte: 0x0102 for 1.2. */

TORVASK_EXPORT int16_t TORVASK_CALL GETFIRSTINZIP(const char *archive, ZIPDIRENTRY *record);
/* Ordinal 2. Opens a walk of the central directory of the file `archive` and
   fills *record with its first entry. A record that holds an open walk is
   released (CLOSEZIPFILE) before it is passed here again, or that walk's memory
   is never freed.

   Returns DIR_OK with the first entry in the record and the walk open, until
   GETNEXTINZIP returns non-zero or CLOSEZIPFILE ends it. Any other result
   holds nothing, and the record's other fields then mean nothing: DIR_END when
   the end record was found but no entry can be taken from the directory
   (none stands there, or the directory offset points at no central header);
   DIR_OPEN_FAILED or DIR_NO_ENTRIES as their lines above say (also
   DIR_OPEN_FAILED for a null record). An archive without entries gives
   DIR_NO_ENTRIES, or DIR_END when 46 bytes or more stand before its end
   record. A directory of less than 64000 bytes is
   read whole and the archive closed before the call returns; a larger one
   keeps the archive open until the walk ends. */

TORVASK_EXPORT int16_t TORVASK_CALL GETNEXTINZIP(ZIPDIRENTRY *record);
/* Ordinal 3. Fills the record with the next entry: DIR_OK. At the end of the
   directory, and where a damaged header or a failed read ends it early (the
   two look alike), returns DIR_END with the walk released and the record still
   describing the last entry delivered. DIR_END also for a record that holds no
   open walk (zeroed, released, or null). */

TORVASK_EXPORT void TORVASK_CALL CLOSEZIPFILE(ZIPDIRENTRY *record);
/* Ordinal 4. Ends a walk early and releases what it holds. Does
   nothing for a record that holds no open walk (zeroed, released, or null), so
   a second call is harmless. The entry fields keep their values. */

TORVASK_EXPORT uint8_t TORVASK_CALL ISZIP(const char *name);
/* Ordinal 5. Returns 1 when the named file looks like a ZIP archive, else 0:
   the name holds a '.' and not ".exe" (exactly these lower-case letters,
   anywhere in the name), it names no directory, and the file starts with a
   local-header signature ("PK\3\4"). One trailing '\' is ignored. The
   directory is not read, so 1 does not promise a walk; an archive that starts
   otherwise (one without entries, or with data ahead of its first entry)
   gives 0, as do a missing or unreadable file and a refused name. */

TORVASK_EXPORT uint32_t TORVASK_CALL GETSUPPORTEDMETHODS(void);
/* Ordinal 6. Returns the set of methods that UNZIPFILE extracts,
   TORVASK_METHOD_SET. */

TORVASK_EXPORT int16_t TORVASK_CALL UNZIPFILE(const char *archive, const char *output,
                                              uint32_t header_pos, void *window, uint16_t notify);
/* Ordinal 7. Extracts one entry of the file `archive` to the file `output`.
   header_pos is the entry's HeaderPos from a walk; no walk need be open, and
   the method, flags, sizes, CRC-32, date and time come from the local header
   found there. `window` and `notify`: see "Progress and cancel" above; window
   is an HWND on Windows, a window of TvCreateWindow (torvask_posix.h) on POSIX,
   or null for none.

   The output file is created, replacing a file of that name; directories
   missing on its path are made first ('\' and '/' both separate levels). A
   file with other hard links, and on POSIX a symbolic link, is not written
   in place: its name gets a new file, so the other names keep their contents
   and nothing is written through a link. An output that is the archive
   itself (by any name or link) is refused with UZ_WRITE_ERROR before anything
   is touched. On success the file has the entry's DOS date and time; its
   attributes are not set (DosAttributes is in the record).

   A name that ends in '\' or '/' names a directory: the missing levels are
   made as far as they can be, and UZ_OK is returned whatever that achieved
   (a drive that does not exist, a level that cannot be made, a file on the
   way), with no file, notice or date: look for the directory to know.

   On any failure after the output was created, the disk file that the call
   created or replaced is emptied and its name removed; where the name cannot
   be removed (a folder the caller may not write, a file another program holds
   open) an empty file stays. Everything is done through the file the call
   opened: a file or link that another party puts at the output name while
   the call runs (the caller's own window procedures run inside it) is never
   removed or stamped. Directories made stay, and a device named as the
   output (the null device, say) is left as it was.

   Returns an extraction code. Where several apply, the first in this order
   wins: UZ_BUSY, UZ_READ_ERROR (the archive), UZ_BAD_DATA (the local header),
   UZ_UNSUPPORTED, UZ_ENCRYPTED, UZ_READ_ERROR (the data would start past the
   archive's end), UZ_WRITE_ERROR (the output), the decoder's own code,
   UZ_CRC_ERROR. Up to UZ_WRITE_ERROR the output is untouched. An entry whose
   sizes and CRC follow its data (ZIP flag bit 3) extracts when deflated;
   stored it reads on to the end of the archive (UZ_READ_ERROR), imploded it
   ends with UZ_READ_ERROR or UZ_BAD_DATA, shrunk it is UZ_UNSUPPORTED (the
   stream has no end mark), encrypted or not. Low memory gives UZ_WRITE_ERROR
   when the call cannot get its working memory, and a decoder's own code when
   its tables cannot be made (UZ_READ_ERROR for a fixed deflate block, else
   UZ_BAD_DATA); a walk gives DIR_OPEN_FAILED, and ISZIP needs no memory. */

TORVASK_EXPORT int16_t TORVASK_CALL WEP(int16_t exit_code);
/* Ordinal 8. The library's exit procedure, kept for callers that bind it;
   does nothing and returns 1. Walks left open are not released. */

#ifdef __cplusplus
}
#endif

#endif /* TORVASK_H */
