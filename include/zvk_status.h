/* Status codes: placeholder, replaced by the full table. */
#ifndef ZVK_STATUS_H
#define ZVK_STATUS_H
#define S_OKAY 0
#define S_PARMEND 24
#define S_INVNULL (-52)
#define S_PARMINTERR (-1064)
#define S_INVPARM (-1065)
#define S_INSUFFNETRES (-2006)
#define S_NOMEMORY (-2010)
#define S_RPCINVDATATYPE (-5005)
#endif
