// Every export of the dictionary client and of the record operations is
// there under its library's version node.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// The name is looked up with dlvsym under the node ZKDICT32_1. A symbol that is exported without a
// version, or under another node, fails here even though a plain dlsym would find it.
TEST(Deliverable, DictionaryClientExportsEveryFunctionUnderItsVersion)
{
    // RTLD_NOLOAD returns a handle only if the library is already mapped into the test process, so
    // this call never loads it. A null handle means the test binary is not linked to it, and
    // dlerror gives the reason in the failure message.
    void* lib = dlopen("libzkdict32.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    // EXPECT rather than ASSERT inside the loop, so a single run reports every missing export,
    // each one tagged with its name.
    for (const char* name :
         {"d_dict_sizes", "d_dict_ft",    "d_dict_rt",        "d_dict_fd",        "d_dict_st",    "d_dict_mt",
          "d_dict_srt",   "d_dict_kt",    "d_dict_rec_sizes", "d_dict_fld_sizes", "d_dict_fs",    "d_dict_pz",
          "c_db_name",    "c_size_ft",    "c_size_rt",        "c_size_fd",        "c_size_st",    "c_size_mt",
          "c_size_srt",   "c_size_kt",    "c_ft_name",        "c_ft_slsize",      "c_ft_pgsize",  "c_ft_slots",
          "c_ft_type",    "c_rt_data",    "c_rt_fdtot",       "c_rt_fields",      "c_rt_file",    "c_rt_flags",
          "c_fd_len",     "c_fd_key",     "c_fd_rec",         "c_fd_ptr",         "c_fd_flags",   "c_fd_Type",
          "c_fd_dim",     "c_fd_keyfile", "c_fd_keyno",       "c_st_order",       "c_st_own_rt",  "c_st_own_ptr",
          "c_st_flags",   "c_st_members", "c_st_memtot",      "c_mt_record",      "c_mt_mem_ptr", "c_mt_sort_fld",
          "c_mt_totsf",   "c_se_fld",     "c_kt_key",         "c_kt_field",       "c_kt_ptr",     "c_rt_name",
          "c_fd_name",    "c_st_name",    "c_rec_len",        "c_rt_size",        "c_fd_size",    "c_field_offset",
          "c_fs_name",    "c_fs_desc",    "c_fs_status",      "c_fs_maxpgs",      "c_rt_idx",     "c_st_idx",
          "c_fd_idx",     "c_freedict",   "c_freeSessDict"})
        EXPECT_NE(dlvsym(lib, name, "ZKDICT32_1"), nullptr) << name;
    // This releases only the reference that the NOLOAD dlopen took. The library was already loaded
    // before the test and stays mapped.
    dlclose(lib);
}

// The same check for the record library, under its own node ZKRDM32_1. A name that the record
// library exports only under some other node fails here.
TEST(Deliverable, RecordOperationsAreExportedUnderTheirVersion)
{
    // NOLOAD again: the test looks at the copy the binary is linked to and does not load a second
    // one.
    void* lib = dlopen("libzkrdm32.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"d_close",       "d_trabort",      "d_trend",      "d_checkpoint", "d_lockDump",    "d_cmfree",
          "d_cofree",      "d_connect",      "d_connectn",   "d_csfree",     "d_discon",      "d_findco",
          "d_findfm",      "d_findlm",       "d_findnm",     "d_findpm",     "d_ismember",    "d_isowner",
          "d_makenew",     "d_recfrst",      "d_reclast",    "d_recset",     "d_rtfree",      "d_stfree",
          "d_setmr",       "d_setor",        "d_setrm",      "d_setro",      "d_cmlock",      "d_colock",
          "d_crslock",     "d_cslock",       "d_rtlock",     "d_stlock",     "d_cmtype",      "d_cotype",
          "d_errinfo",     "d_crfree",       "d_curkey",     "d_delete",     "d_disdel",      "d_iclose",
          "d_recnext",     "d_recprev",      "d_initialize", "d_dbflush",    "d_recupdate",   "d_crget",
          "d_crlock",      "d_crread",       "d_keyrdstate", "d_keyread",    "d_crset",       "d_dbafree",
          "d_crtype",      "d_crwrite",      "d_keyfind",    "d_setkey",     "d_csmget",      "d_csoget",
          "d_csmread",     "d_csoread",      "d_csmset",     "d_csoset",     "d_recsetat",    "d_csmwrite",
          "d_csowrite",    "d_dbalock",      "d_fillnew",    "d_recwrite",   "d_fillnewat",   "d_fldcmp",
          "d_grplock",     "d_iopen",        "d_open",       "d_keydel",     "d_keyexist",    "d_keyfrst",
          "d_keylast",     "d_keynext",      "d_keyprev",    "d_keystore",   "d_blobdelete",  "d_keydir",
          "d_bloblog",     "d_keyszstate",   "d_keywrstate", "d_members",    "d_pkeyfind",    "d_pkeynext",
          "d_pkeyprev",    "d_rdcurr",       "d_blobsize",   "d_blobtell",   "d_rdlockmodes", "d_recread",
          "d_release",     "d_timeout",      "d_lockTrace",  "d_setmm",      "d_setmo",       "d_setom",
          "d_setoo",       "d_trbegin",      "d_trmark",     "d_trrollback", "d_wrcurr",      "d_getchgInfo",
          "d_InsertKey",   "d_PageZeroRead", "d_tractive",   "d_taskinfo",   "d_taskinfoEx",  "d_blobread",
          "d_blobwrite",   "d_blobseek",     "d_rectot",     "d_recseqno",   "d_showLocks",   "d_showOwners",
          "d_recsetseqno", "d_locklimit",    "d_nullset",    "d_nulltest",   "d_nextUID",     "d_nextRID",
          "d_nextUTID",    "d_nextRTID",     "d_nextUID32",  "d_nextRID32",  "d_setNextID"})
        EXPECT_NE(dlvsym(lib, name, "ZKRDM32_1"), nullptr) << name;
    // This drops the handle's reference and nothing else.
    dlclose(lib);
}

} // namespace
