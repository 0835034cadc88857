/* Client runtime library (libzkrm32): tagged memory, numbered locks,
 * parameter lists, status texts, INI files and the local environment, files
 * and buffered text streams, and the string and path utilities. */
#ifndef ZKRM32_H
#define ZKRM32_H

#include <stdarg.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "zvk_base.h"
#include "zvk_status.h"

ZVK_BEGIN_DECLS

/* ---------------------------------------------------------------------
 * Memory tags: module number x 100000 + source line.
 */
#define RM_TAG(module, line) ((int32_t)((module)*100000 + (line)))
#define RM_MOD_DICT 900
#define RM_MOD_RDM 1101
#define RM_MOD_NCP_INI 1300
#define RM_MOD_NCP_CORE 1302
#define RM_MOD_NCP_PIPE 1304
#define RM_MOD_NCP_SHMEM 1305
#define RM_MOD_NCP_TCP 1306
#define RM_MOD_PL 1609
#define RM_MOD_FILE 1615
#define RM_MOD_RPC_XDR 1700
#define RM_MOD_RPC_NATIVE 1701
#define RM_MOD_RPC_CALL 1702
#define RM_MOD_STRPATH 2517

/* rm_getMem modes */
#define RM_MEM_PLAIN 1
#define RM_MEM_ZERO 2
#define RM_MEM_STRDUP 3
#define RM_MEM_COPY 4

ZVK_EXPORT void *ZKAPI rm_getMem(uint32_t size, void *pool, int mode, const void *source, int32_t tag);
ZVK_EXPORT void *ZKAPI rm_extendMem(void *block, uint32_t size, void *pool, int mode, uint32_t grow, int32_t tag);
ZVK_EXPORT void ZKAPI rm_freeMemory(const void *block, void *pool);
/* slot points to a pointer variable; the block it holds is released and the
 * variable set to NULL. */
ZVK_EXPORT void ZKAPI rm_zFreeMemory(void *slot, void *pool);

/* ---------------------------------------------------------------------
 * Numbered locks: 64 slots; slot 0 is the process-wide lock.
 */
#define RM_MAX_LOCKS 64
ZVK_EXPORT int16_t ZKAPI rm_syncCreate(const char *name, int16_t reserved1, int16_t reserved2);
ZVK_EXPORT void ZKAPI rm_syncEnterExcl(int16_t id);
ZVK_EXPORT void ZKAPI rm_syncExitExcl(int16_t id);
ZVK_EXPORT void ZKAPI rm_syncDelete(int16_t id);
ZVK_EXPORT void ZKAPI rm_sleep(uint32_t ms);
/* Non-zero on success; *size is the length written (without terminator),
 * or the size needed when the buffer is too small. */
ZVK_EXPORT int ZKAPI rm_GetComputerName(char *buffer, uint32_t *size);

/* ---------------------------------------------------------------------
 * Parameter lists.
 */
typedef enum PL_DATATYPE {
    PL_NOTYPE = 0,
    PL_CHAR = 1,
    PL_UCHAR = 2,
    PL_WCHAR = 3,
    PL_SHORT = 4,
    PL_USHORT = 5,
    PL_INT = 6,
    PL_UINT = 7,
    PL_LONG = 8,
    PL_ULONG = 9,
    PL_FLOAT = 10,
    PL_DOUBLE = 11,
    PL_DBADDR = 12,
    PL_STRING = 13,
    PL_WSTRING = 14,
    PL_BLOCK = 15,
    PL_STRUCT = 16,
    PL_INT64 = 17,
    PL_UINT64 = 18,
    PL_BIN16 = 19
} PL_DATATYPE;
#define PL_MAX_TYPE 19

/* Item flags */
#define PL_FLAG_ARRAY 0x01
#define PL_FLAG_TAKE 0x02 /* the list takes the caller's buffer */
#define PL_FLAG_NOVALUE 0x04
#define PL_FLAG_GROUP_BEGIN 0x08
#define PL_FLAG_GROUP_END 0x10
#define PL_FLAG_COPY 0x20 /* the list copies the value */
#define PL_FLAGS_LOCAL (PL_FLAG_TAKE | PL_FLAG_COPY)

/* One row of the type table. */
typedef struct PL_TYPEINFO {
    uint32_t size;       /* element size in bytes (0 for a structure) */
    uint32_t variable;   /* non-zero for strings and blocks */
    uint32_t alignClass; /* 0..6: 1, 2, 2, 4, 4, 4, 8 bytes */
} PL_TYPEINFO;

/* One element of a structure descriptor. */
typedef struct PL_ITEM {
    uint32_t count;
    uint32_t type;
    uint16_t flags;
} PL_ITEM;

/* One node of a parameter list. */
typedef struct PL_NODE {
    struct PL_NODE *next;
    struct PL_NODE *prev;
    PL_ITEM *desc;   /* descriptor copy of a structure item, owned */
    uint32_t length; /* element count of an array, byte length of a
                        string or block, 0 for an inline scalar */
    /* A sixteen-byte value (type 19) does not fit here: it is kept in a
     * block of the list's own, which ptr points to; read it with pl_get. */
    union {
        void *ptr;
        unsigned char bytes[8];
        double d;
        int64_t i64;
    } value;
    uint32_t type;
    uint16_t flags;
    uint16_t descCount;
} PL_NODE;

/* The list header. */
typedef struct PL_DATADESC {
    PL_NODE *cursor;
    PL_NODE *first;
    PL_NODE *last;
    void *owned;        /* block released by pl_reset */
    uintptr_t reserved; /* kept unchanged by pl_reset */
} PL_DATADESC;

typedef struct PL_BINDENTRY {
    struct PL_BINDENTRY *next;
    PL_ITEM *desc; /* NULL for a plain value; else the bind list's own
                      copy of the caller's group */
    void *buffer;
    uint32_t size; /* element count, in both directions: the buffer
                      holds size elements of the type (bytes of a
                      block or string, 16-bit characters of a wide
                      string, structures of the descriptors' layout) */
    uint32_t type;
    uint16_t flags;
} PL_BINDENTRY;

typedef struct PL_BINDLIST {
    PL_BINDENTRY *first;
    PL_BINDENTRY *last;
} PL_BINDLIST;

/* A group (from its opening to its closing descriptor) holds at most this
 * many descriptors: a node keeps their number in 16 bits, and a walk over a
 * caller's array that finds no closing descriptor stops here. */
#define PL_MAX_DESCRIPTORS 65535

#ifdef __cplusplus
#define PL_STATIC_ASSERT static_assert
#else
#define PL_STATIC_ASSERT _Static_assert
#endif
PL_STATIC_ASSERT(sizeof(PL_TYPEINFO) == 12, "PL_TYPEINFO is three 32-bit words");
PL_STATIC_ASSERT(sizeof(PL_ITEM) == 12, "PL_ITEM is count, type, flags");
PL_STATIC_ASSERT(offsetof(PL_ITEM, type) == 4 && offsetof(PL_ITEM, flags) == 8, "PL_ITEM layout");
PL_STATIC_ASSERT(sizeof(((PL_NODE *)0)->value) == 8, "node value is eight bytes");
PL_STATIC_ASSERT(offsetof(PL_NODE, length) == 3 * sizeof(void *), "PL_NODE layout");
PL_STATIC_ASSERT(offsetof(PL_NODE, value) % 8 == 0, "PL_NODE value is 8-aligned");
PL_STATIC_ASSERT(offsetof(PL_NODE, type) == offsetof(PL_NODE, value) + 8, "PL_NODE layout");
PL_STATIC_ASSERT(offsetof(PL_NODE, flags) == offsetof(PL_NODE, type) + 4, "PL_NODE layout");
PL_STATIC_ASSERT(offsetof(PL_NODE, descCount) == offsetof(PL_NODE, flags) + 2, "PL_NODE layout");
PL_STATIC_ASSERT(sizeof(PL_DATADESC) == 5 * sizeof(void *), "PL_DATADESC is five words");
PL_STATIC_ASSERT(offsetof(PL_BINDENTRY, size) == 3 * sizeof(void *), "PL_BINDENTRY layout");
PL_STATIC_ASSERT(offsetof(PL_BINDENTRY, type) == offsetof(PL_BINDENTRY, size) + 4, "PL_BINDENTRY layout");
PL_STATIC_ASSERT(offsetof(PL_BINDENTRY, flags) == offsetof(PL_BINDENTRY, type) + 4, "PL_BINDENTRY layout");
#undef PL_STATIC_ASSERT

ZVK_EXPORT PL_DATADESC *ZKAPI pl_alloc(void);
ZVK_EXPORT void ZKAPI pl_reset(PL_DATADESC *list);
ZVK_EXPORT void ZKAPI pl_free(PL_DATADESC *list);
ZVK_EXPORT int32_t ZKAPI pl_count(const PL_DATADESC *list);
ZVK_EXPORT int16_t ZKAPI pl_put(PL_DATADESC *list, int type, int flags, const void *data, uint32_t length);
ZVK_EXPORT int16_t ZKAPI pl_putStruct(PL_DATADESC *list, const PL_ITEM *descriptors, int flags, const void *data,
                                      uint32_t count);
ZVK_EXPORT int16_t ZKAPI pl_get(PL_DATADESC *list, void *out);
ZVK_EXPORT int16_t ZKAPI pl_peek(const PL_DATADESC *list, int *type, PL_ITEM **descriptors, int *flags, uint32_t *size);
ZVK_EXPORT int16_t ZKAPI pl_seek(PL_DATADESC *list, int32_t offset, int origin);
ZVK_EXPORT int16_t ZKAPI pl_del(PL_DATADESC *list);
ZVK_EXPORT int16_t ZKAPI pl_delItem(PL_DATADESC *list, PL_NODE *node);
ZVK_EXPORT PL_NODE *ZKAPI pl_flagAdd(PL_DATADESC *list, int flags);
ZVK_EXPORT PL_NODE *ZKAPI pl_flagRemove(PL_DATADESC *list, int flags);
ZVK_EXPORT const PL_TYPEINFO *ZKAPI pl_getTypeInfo(int type);
ZVK_EXPORT int16_t ZKAPI pl_calcStruct(const PL_ITEM *descriptors, uint32_t *size, int *alignClass);
ZVK_EXPORT PL_BINDLIST *ZKAPI pl_allocBind(void);
ZVK_EXPORT void ZKAPI pl_freeBind(PL_BINDLIST *bind);
ZVK_EXPORT int16_t ZKAPI pl_bind(PL_BINDLIST *bind, int type, int flags, void *buffer, uint32_t size);
ZVK_EXPORT int16_t ZKAPI pl_bindStruct(PL_BINDLIST *bind, const PL_ITEM *descriptors, int flags, void *buffer,
                                       uint32_t count);
ZVK_EXPORT int16_t ZKAPI pl_putBound(PL_DATADESC *list, const PL_BINDLIST *bind);
ZVK_EXPORT int16_t ZKAPI pl_getBound(PL_DATADESC *list, const PL_BINDLIST *bind);
/* Every variable argument is one 32-bit word (int, unsigned or a pointer),
 * except the double of %f without a count. Call through the typed front end
 * in C++ code of the project. */
ZVK_EXPORT int16_t ZKCDECL pl_printf(PL_DATADESC *list, const char *format, ...);
ZVK_EXPORT int16_t ZKAPI pl_printfV(PL_DATADESC *list, const char *format, va_list args);
ZVK_EXPORT uint32_t ZKAPI rm_align(uint32_t offset, int alignClass);
ZVK_EXPORT int ZKAPI rm_getAlignType(int fieldTypeCode);

/* ---------------------------------------------------------------------
 * Status texts.
 */
ZVK_EXPORT int16_t ZKAPI rm_errinfoEx(int16_t code, char *buffer, int16_t size, int localized);
ZVK_EXPORT int16_t ZKAPI rm_errinfo(int16_t code, char *buffer, int16_t size);
ZVK_EXPORT int16_t ZKAPI rm_errorinfo(int16_t code, const char **text, int localized);

/* ---------------------------------------------------------------------
 * INI files and the local environment.
 *
 * Files are read once into a process-wide cache (found by their full path,
 * compared exactly; sections and keys are found without regard to case;
 * a section that appears again in a file is a section of its own, and a
 * look-up finds the first) and kept until the process ends; later changes on disk
 * are not seen, changes made through rm_iniSetPrivate are. Callers
 * serialise their changes of one file or name; the cache and the local
 * environment guard themselves, so threads may read them (and a first read
 * may fill the cache) side by side.
 */
#define RM_DEFAULT_INI "ZVK.ini"
#define RM_INI_ENVIRONMENT "ENVIRONMENT"
/* 0, or 2 when the file cannot be read, the section or key does not exist,
 * or there is no buffer (NULL or size < 1: nothing is written); -2010 when
 * memory runs out. The buffer
 * gets at most size - 1 bytes and a terminator.
 *   section and key given: the key's value (cut as it is);
 *   key NULL: the section's keys, each followed by a zero byte ("name=value"
 *     when withValues is not 0);
 *   section NULL: the section names, each followed by a zero byte.
 * A list that fits ends with an extra zero byte; a longer one is cut at
 * size - 1 bytes, so the last entry may be cut short. */
ZVK_EXPORT int16_t ZKAPI rm_iniGetPrivate(const char *section, const char *key, char *buffer, int16_t size,
                                          int16_t withValues, const char *file);
/* rm_iniGetPrivate on a configuration file found by search (connect.ini,
 * ZVK.ini): the file is read only when it is owned by this user or root and
 * neither group nor others may write it, and its bytes come from the very
 * descriptor so checked (opened without following a link in its place).
 * One that fails the check is named on stderr and reads as missing (2); a
 * copy cached by rm_iniGetPrivate is not used until the file passes. */
ZVK_EXPORT int16_t ZKAPI rm_iniGetTrusted(const char *section, const char *key, char *buffer, int16_t size,
                                          int16_t withValues, const char *file);
/* Rewrites the file through a temporary file of a unique name in its
 * directory (lines end with "\r\n"), renames that over the file and
 * reloads the cache; rewrites of one directory, in any process, take turns.
 * The key's line becomes "key=value" (no blanks) in every occurrence of the
 * section; when the first occurrence lacks the key, it is added after that
 * occurrence's last key; a missing section is appended. A NULL value removes the
 * key's lines from the section; a NULL key removes the whole section.
 * Returns 0; -52 for a NULL section or file; -2010 when memory runs out;
 * -1065 (nothing written) for what would not read back as written: a name
 * or value holding a line break or ";", a key that is empty, holds "=" or
 * "[", or begins or ends with a blank, a section holding "]"; -1018 when the temporary file cannot be
 * created or the rename fails; -1019 when writing fails. */
ZVK_EXPORT int16_t ZKAPI rm_iniSetPrivate(const char *section, const char *key, const char *value, const char *file);
/* The same on "ZVK.ini" in the current directory (-2010 when the path
 * cannot be built), read as rm_iniGetTrusted reads; rm_iniSet rewrites
 * only a file that passes that check (-1018 otherwise), from the bytes read
 * through it. rm_iniSet in the section "ENVIRONMENT" with key and value also
 * puts "key=value" into the local environment. */
ZVK_EXPORT int16_t ZKAPI rm_iniGet(const char *section, const char *key, char *buffer, int16_t size,
                                   int16_t withValues);
ZVK_EXPORT int16_t ZKAPI rm_iniSet(const char *section, const char *key, const char *value);
/* text is "NAME=value" or a name alone; the name is stored upper-cased.
 * Pointers given out for a name stay valid until that name is put again. */
ZVK_EXPORT void ZKAPI rm_putLocalEnv(const char *text);
ZVK_EXPORT const char *ZKAPI rm_getLocalEnv(const char *name);
/* The local value, else the process environment's value, else NULL. A
 * process value is kept by the library per name, so the pointer stays valid
 * for the life of the process and repeated calls allocate nothing. */
ZVK_EXPORT const char *ZKAPI rm_getenv(const char *name);

/* ---------------------------------------------------------------------
 * Files and buffered text streams.
 */
#define RM_FILE_WRITE 0x0001
#define RM_FILE_READWRITE 0x0002
#define RM_FILE_APPEND 0x0008
#define RM_FILE_CREATE 0x0300
#define RM_SHARE_ANY 384
#define RM_SHARE_DENYWRITE 256
#define RM_STREAM_BUFSIZE 4096

/* Stream record: handle, bytes waiting to be written, read position in the
 * buffer, the buffer (one more byte keeps a terminator after a short read),
 * and the count of bytes that the last refill read into it. */
typedef struct RM_STREAM {
    int32_t handle;
    int32_t pending;  /* bytes waiting to be written */
    int32_t position; /* read position in the buffer */
    char buffer[RM_STREAM_BUFSIZE + 1];
    int32_t filled; /* bytes read into the buffer */
} RM_STREAM;

#ifdef __cplusplus
static_assert(offsetof(RM_STREAM, pending) == 4 && offsetof(RM_STREAM, position) == 8, "RM_STREAM layout");
static_assert(offsetof(RM_STREAM, buffer) == 12 && offsetof(RM_STREAM, filled) == 4112 && sizeof(RM_STREAM) == 4116,
              "RM_STREAM layout");
#endif

/* Flags: 1 write, 2 read and write (else read), 0x100 or 0x200 (or both,
 * RM_FILE_CREATE) create when missing and truncate when present, 8 position
 * at the end. share: RM_SHARE_ANY, RM_SHARE_DENYWRITE (others may read but
 * not write), anything else no restriction of its own. Opens through this
 * library honour each other's share modes, across processes too: an open
 * with write access fails while another handle denies writers, and one that
 * denies writers fails while another handle has write access (a refused
 * open truncates nothing). Returns a handle or -1. */
ZVK_EXPORT int ZKAPI rm_fileOpen(const char *path, int flags, int share, int32_t size, int32_t reserved);
ZVK_EXPORT int ZKAPI rm_fileClose(int handle);
ZVK_EXPORT int32_t ZKAPI rm_fileRead(int handle, void *buffer, uint32_t count);
ZVK_EXPORT int32_t ZKAPI rm_fileWrite(int handle, const void *buffer, uint32_t count);
ZVK_EXPORT int32_t ZKAPI rm_fileSeek(int handle, int32_t offset);
/* The handle's current position (seek to the end first for the length). */
ZVK_EXPORT int32_t ZKAPI rm_fileLength(int handle);
ZVK_EXPORT int ZKAPI rm_fileRemove(const char *path);
ZVK_EXPORT int ZKAPI rm_fileRename(const char *oldPath, const char *newPath);
ZVK_EXPORT int ZKAPI rm_fileValidate(const char *path);
/* 0 at once when both name one file. -1018 when the source cannot be
 * opened (the target is then left as it was) or read, -1019 when the target
 * cannot be created for lack of access or written (a partial target is
 * removed). A move renames, and copies only across file systems, removing
 * the source only after a complete copy. */
ZVK_EXPORT int16_t ZKAPI rm_fileCopy(const char *source, const char *target);
ZVK_EXPORT int16_t ZKAPI rm_fileMove(const char *source, const char *target);
/* Mode letters, at most three: "r" and "a" read, "w" write (create and
 * truncate), "+" read and write; any other letter gives NULL. */
ZVK_EXPORT RM_STREAM *ZKAPI rm_fileStreamOpen(const char *path, const char *mode);
/* Up to and including the next newline, at most size - 1 bytes, then a
 * terminator; NULL when nothing was read (size < 1 writes nothing). */
ZVK_EXPORT char *ZKAPI rm_fileStreamGets(RM_STREAM *stream, char *buffer, int size);
/* Reads one whole line (newline included) into *buffer, a block from
 * rm_getMem (allocated when NULL) grown by 100 bytes at a time; *size is its
 * byte size. Returns the line, or NULL at end of file. */
ZVK_EXPORT char *ZKAPI rm_fileStreamGetLine(RM_STREAM *stream, char **buffer, int *size);
/* The text and "\n" (Puts_: the text alone) through the buffer; the text's
 * length, 0 for an empty text (nothing written), -1 when writing failed. */
ZVK_EXPORT int ZKAPI rm_fileStreamPuts(RM_STREAM *stream, const char *text);
ZVK_EXPORT int ZKAPI rm_fileStreamPuts_(RM_STREAM *stream, const char *text);
/* Both write the waiting bytes out first; 0, or -1 when that or the seek
 * (the close) failed. */
ZVK_EXPORT int ZKAPI rm_fileStreamRewind(RM_STREAM *stream);
ZVK_EXPORT int ZKAPI rm_fileStreamClose(RM_STREAM *stream);

/* ---------------------------------------------------------------------
 * String and path utilities. Blocks they return come from rm_getMem and
 * are released with rm_freeMemory. A function that writes a terminated text
 * into a caller's buffer writes nothing when the size is below 1, and copies
 * at most size - 1 bytes as they are (the text may be in a single-byte code
 * page); a 16-bit text is not cut between the halves of a surrogate pair.
 */
ZVK_EXPORT int ZKAPI ut_isDigits(const char *text);
ZVK_EXPORT char *ZKAPI ut_strncpyz(char *target, const char *source, int size);
ZVK_EXPORT char16_t *ZKAPI ut_wcsncpyz(char16_t *target, const char16_t *source, int size);
ZVK_EXPORT int16_t ZKAPI ut_splitWords(char *text, int *count, char ***words, void *pool);
ZVK_EXPORT char *ZKAPI ut_join(const char *const *parts, int n, void *pool);
/* 0, or -1 when a part did not fit whole (what fits is copied). */
ZVK_EXPORT int ZKAPI ut_joinTo(const char *const *parts, int n, char *buffer, int size);
ZVK_EXPORT char *ZKAPI ut_getLine(char *buffer, int n, void *stream /* FILE* */);
ZVK_EXPORT const char *ZKAPI ut_baseName(const char *path);
/* parts has room for 5 entries; an empty text counts as not given. */
ZVK_EXPORT int ZKAPI ut_pathParts(const char *directory, const char *name, const char *extension, const char **parts);
ZVK_EXPORT char *ZKAPI ut_resolveDots(const char *path);
/* A name holding "\\", "/" or ":" is a path of its own and is returned
 * alone. Otherwise directory ("/" turned into "\\"; "." resolved against
 * rm_catpath, and with no base "." alone drops out while other relative
 * directories stay as they are), name and extension are joined. */
ZVK_EXPORT char *ZKAPI ut_makePath(const char *directory, const char *name, const char *extension, void *pool);
/* 0, or -1 when the path did not fit whole. */
ZVK_EXPORT int ZKAPI ut_makePathTo(char *buffer, int size, const char *directory, const char *name,
                                   const char *extension);
/* The path itself, or a new block (when it held "/") to be released. */
ZVK_EXPORT const char *ZKAPI rm_UpdatePath(const char *path);
ZVK_EXPORT const char *ZKAPI rm_catpath(void);

ZVK_END_DECLS

#endif
