/* Dictionary client (libzkdict32).
 *
 * The data dictionary of an open database: its name, its file, record,
 * field, set, member, sort and key tables, file statistics, and record and
 * field sizes. Each table row is downloaded from the data-manipulation
 * module the first time it is asked for and kept per db handle until the
 * database (d_iclose) or its session (d_close, dd_close) is closed; the c_*
 * accessors answer from that cache.
 *
 * Pointers that an accessor returns (names, rows) stay valid until the
 * dictionary of that db handle is dropped. */
#ifndef ZKDICT32_H
#define ZKDICT32_H

#include <stdint.h>

#include "zvk_base.h"

ZVK_BEGIN_DECLS

/* ---------------------------------------------------------------------
 * Rows, in the server's layouts.
 */

#define DICT_NAME_LEN 33

/* Sub-function 0: the database name, then the seven table sizes. */
typedef struct DICT_SIZES {
    char name[DICT_NAME_LEN];
    char pad;
    int16_t ft, rt, fd, st, mt, srt, kt;
} DICT_SIZES;

/* File table. */
typedef struct DICT_FT {
    char name[51];
    int8_t type;
    int16_t slots;
    int16_t slsize;
    int16_t pgsize;
    int16_t reserved;
} DICT_FT;

/* File statistics: a head, then `count` entries. */
typedef struct FILE_STAT {
    int16_t reserved0;
    uint16_t count;
    uint8_t reserved[20];
} FILE_STAT;
typedef struct FILE_STAT_ENTRY {
    int32_t desc;
    uint8_t status;
    uint8_t reserved0[3];
    int32_t name;
    int32_t maxpgs;
    uint8_t reserved[24];
} FILE_STAT_ENTRY;

/* Record table. `len` minus `data` is the record's length. */
typedef struct DICT_RT {
    int16_t file;
    int16_t len;
    int16_t data;
    int16_t fields; /* index of the record's first field */
    int16_t fdtot;
    int16_t flags;
    uint8_t reserved[4];
    char name[3][32];
} DICT_RT;

/* Field table. `key` is 'n' for a field that is not a key. */
typedef struct DICT_FD {
    int8_t key;
    uint8_t type;
    int16_t len;
    int16_t dim[3];
    uint16_t keyfile;
    uint16_t keyno;
    int16_t ptr;
    int16_t rec;
    int16_t flags;
    uint8_t reserved[12];
    char name[3][32];
} DICT_FD;

/* Set table. */
typedef struct DICT_ST {
    int16_t order;
    int16_t own_rt;
    int16_t own_ptr;
    int16_t members;
    int16_t memtot;
    int16_t flags;
    uint8_t reserved[4];
    char name[3][32];
} DICT_ST;

/* Member, sort and key tables. */
typedef struct DICT_MT {
    int16_t record;
    int16_t mem_ptr;
    int16_t sort_fld;
    int16_t totsf;
} DICT_MT;
typedef struct DICT_SRT {
    int16_t fld;
    int16_t reserved;
} DICT_SRT;
typedef struct DICT_KT {
    int16_t key;
    int16_t field;
    int16_t ptr;
    int16_t reserved;
} DICT_KT;

#ifdef __cplusplus
static_assert(sizeof(DICT_SIZES) == 48 && offsetof(DICT_SIZES, ft) == 34 && offsetof(DICT_SIZES, kt) == 46,
              "sizes block layout");
static_assert(sizeof(DICT_FT) == 60 && offsetof(DICT_FT, type) == 51 && offsetof(DICT_FT, slots) == 52 &&
                  offsetof(DICT_FT, slsize) == 54 && offsetof(DICT_FT, pgsize) == 56,
              "file row layout");
static_assert(sizeof(FILE_STAT) == 24 && offsetof(FILE_STAT, count) == 2, "file statistics head layout");
static_assert(sizeof(FILE_STAT_ENTRY) == 40 && offsetof(FILE_STAT_ENTRY, status) == 4 &&
                  offsetof(FILE_STAT_ENTRY, name) == 8 && offsetof(FILE_STAT_ENTRY, maxpgs) == 12,
              "file statistics entry layout");
static_assert(sizeof(DICT_RT) == 112 && offsetof(DICT_RT, len) == 2 && offsetof(DICT_RT, data) == 4 &&
                  offsetof(DICT_RT, fields) == 6 && offsetof(DICT_RT, fdtot) == 8 && offsetof(DICT_RT, flags) == 10 &&
                  offsetof(DICT_RT, name) == 16,
              "record row layout");
static_assert(sizeof(DICT_FD) == 128 && offsetof(DICT_FD, type) == 1 && offsetof(DICT_FD, len) == 2 &&
                  offsetof(DICT_FD, dim) == 4 && offsetof(DICT_FD, keyfile) == 10 && offsetof(DICT_FD, keyno) == 12 &&
                  offsetof(DICT_FD, ptr) == 14 && offsetof(DICT_FD, rec) == 16 && offsetof(DICT_FD, flags) == 18 &&
                  offsetof(DICT_FD, name) == 32,
              "field row layout");
static_assert(sizeof(DICT_ST) == 112 && offsetof(DICT_ST, own_rt) == 2 && offsetof(DICT_ST, own_ptr) == 4 &&
                  offsetof(DICT_ST, members) == 6 && offsetof(DICT_ST, memtot) == 8 && offsetof(DICT_ST, flags) == 10 &&
                  offsetof(DICT_ST, name) == 16,
              "set row layout");
static_assert(sizeof(DICT_MT) == 8 && offsetof(DICT_MT, mem_ptr) == 2 && offsetof(DICT_MT, sort_fld) == 4 &&
                  offsetof(DICT_MT, totsf) == 6,
              "member row layout");
static_assert(sizeof(DICT_SRT) == 4, "sort row layout");
static_assert(sizeof(DICT_KT) == 8 && offsetof(DICT_KT, field) == 2 && offsetof(DICT_KT, ptr) == 4, "key row layout");
#endif

/* Sub-functions of the dictionary request. */
enum {
    DICT_SUB_SIZES = 0,
    DICT_SUB_FT = 1,
    DICT_SUB_RT = 2,
    DICT_SUB_FD = 3,
    DICT_SUB_ST = 4,
    DICT_SUB_MT = 5,
    DICT_SUB_SRT = 6,
    DICT_SUB_KT = 7,
    DICT_SUB_REC_SIZES = 8,
    DICT_SUB_FLD_SIZES = 9,
    DICT_SUB_FS = 10,
    DICT_SUB_PZ = 12
};

/* ---------------------------------------------------------------------
 * Downloads: one request each (sub-function, row index, db handle); the
 * reply block goes into the buffer, never more than the buffer's row size
 * (the count of entries for the size arrays, `size` bytes for d_dict_pz).
 */
ZVK_EXPORT int16_t ZKAPI d_dict_sizes(DICT_SIZES *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_ft(int16_t index, DICT_FT *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_rt(int16_t index, DICT_RT *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_fd(int16_t index, DICT_FD *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_st(int16_t index, DICT_ST *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_mt(int16_t index, DICT_MT *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_srt(int16_t index, DICT_SRT *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_kt(int16_t index, DICT_KT *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_rec_sizes(int32_t *buffer, int16_t count, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_fld_sizes(uint16_t *buffer, int16_t count, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_fs(int16_t file, FILE_STAT *buffer, int32_t db);
ZVK_EXPORT int16_t ZKAPI d_dict_pz(int16_t index, void *buffer, int32_t size, int32_t db);

/* ---------------------------------------------------------------------
 * Accessors. Scalar accessors return -1 for an unknown database, an index
 * out of range or a row that cannot be downloaded; the next call tries the
 * download again.
 */
ZVK_EXPORT const char *ZKAPI c_db_name(int32_t db);

ZVK_EXPORT int16_t ZKAPI c_size_ft(int32_t db);
ZVK_EXPORT int16_t ZKAPI c_size_rt(int32_t db);
ZVK_EXPORT int16_t ZKAPI c_size_fd(int32_t db);
ZVK_EXPORT int16_t ZKAPI c_size_st(int32_t db);
ZVK_EXPORT int16_t ZKAPI c_size_mt(int32_t db);
ZVK_EXPORT int16_t ZKAPI c_size_srt(int32_t db);
ZVK_EXPORT int16_t ZKAPI c_size_kt(int32_t db);

/* The file row, its name first; NULL when it cannot be had. */
ZVK_EXPORT const char *ZKAPI c_ft_name(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_ft_slsize(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_ft_pgsize(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_ft_slots(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_ft_type(int16_t index, int32_t db);

ZVK_EXPORT int16_t ZKAPI c_rt_data(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_rt_fdtot(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_rt_fields(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_rt_file(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_rt_flags(int16_t index, int32_t db);

ZVK_EXPORT int16_t ZKAPI c_fd_len(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_fd_key(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_fd_rec(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_fd_ptr(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_fd_flags(int16_t index, int32_t db);
/* The Type byte, or 255. */
ZVK_EXPORT uint8_t ZKAPI c_fd_Type(int16_t index, int32_t db);
/* Dimension i (0..2), or -1. */
ZVK_EXPORT int16_t ZKAPI c_fd_dim(int16_t index, int16_t i, int32_t db);
/* The key file when it is non-zero, the field is a key or its type is 11;
 * otherwise -1. */
ZVK_EXPORT int16_t ZKAPI c_fd_keyfile(int16_t index, int32_t db);
/* The key number when it is non-zero or the field is a key; otherwise -1. */
ZVK_EXPORT int16_t ZKAPI c_fd_keyno(int16_t index, int32_t db);

ZVK_EXPORT int16_t ZKAPI c_st_order(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_st_own_rt(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_st_own_ptr(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_st_flags(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_st_members(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_st_memtot(int16_t index, int32_t db);

ZVK_EXPORT int16_t ZKAPI c_mt_record(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_mt_mem_ptr(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_mt_sort_fld(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_mt_totsf(int16_t index, int32_t db);

ZVK_EXPORT int16_t ZKAPI c_se_fld(int16_t index, int32_t db);

ZVK_EXPORT int16_t ZKAPI c_kt_key(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_kt_field(int16_t index, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_kt_ptr(int16_t index, int32_t db);

/* Name 0, 1 or 2 of the row; NULL for another `which` or an unknown row. */
ZVK_EXPORT const char *ZKAPI c_rt_name(int16_t index, int32_t db, int16_t which);
ZVK_EXPORT const char *ZKAPI c_fd_name(int16_t index, int32_t db, int16_t which);
ZVK_EXPORT const char *ZKAPI c_st_name(int16_t index, int32_t db, int16_t which);

/* The record row's len minus its data, or -1. */
ZVK_EXPORT int16_t ZKAPI c_rec_len(int16_t index, int32_t db);
/* The low 16 bits of the record's size, or -1. */
ZVK_EXPORT int16_t ZKAPI c_rt_size(int16_t index, int32_t db);
/* The field's size, or -1. */
ZVK_EXPORT int16_t ZKAPI c_fd_size(int16_t index, int32_t db);
/* The field's ptr minus its record's data, or -1. */
ZVK_EXPORT int16_t ZKAPI c_field_offset(int16_t index, int32_t db);

/* File statistics: the entry's value, or 0 for an unknown file or entry. */
ZVK_EXPORT int32_t ZKAPI c_fs_name(int16_t file, int16_t entry, int32_t db);
ZVK_EXPORT int32_t ZKAPI c_fs_desc(int16_t file, int16_t entry, int32_t db);
ZVK_EXPORT int16_t ZKAPI c_fs_status(int16_t file, int16_t entry, int32_t db);
ZVK_EXPORT int32_t ZKAPI c_fs_maxpgs(int16_t file, int16_t entry, int32_t db);

/* Dictionary numbering: record type id - 10000, set id - 20000; a field id
 * (record index x 1000 + position) to the field's row index, or -1. */
ZVK_EXPORT int16_t ZKAPI c_rt_idx(int32_t id);
ZVK_EXPORT int16_t ZKAPI c_st_idx(int32_t id);
ZVK_EXPORT int16_t ZKAPI c_fd_idx(int32_t fieldId, int32_t db);

/* Drop the cached dictionary of a db handle, or of every database of a
 * session; 0. zkrdm32 calls them when a database or session closes. */
ZVK_EXPORT int16_t ZKAPI c_freedict(int32_t db);
ZVK_EXPORT int16_t ZKAPI c_freeSessDict(uint16_t session);

ZVK_END_DECLS

#endif
