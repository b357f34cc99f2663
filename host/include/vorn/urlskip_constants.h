/* The named constants of the URL-skip module's host interface, for C and C++ hosts.
 *
 * Everything a host compares or builds by number: the message types, the URL check message's
 * byte layout, the result kinds, the bits of a domain value, the host log levels the module
 * writes, and the sites of its numeric release records. Plain macros of fixed-width unsigned
 * values, so the header compiles as C89-with-stdint, C99 and C++; it declares no functions.
 *
 * The module object itself is a C++ interface (vorn/module_interface.h); a C host reaches it
 * through a small C++ shim. The message layout below, the result values and the log levels are
 * all a C host needs to build messages and read answers.
 */
#ifndef VORN_URLSKIP_CONSTANTS_H_
#define VORN_URLSKIP_CONSTANTS_H_

#include <stdint.h>

/* Message types: the low 10 bits of a message's first 32-bit word. */
#define URLSKIP_MESSAGE_TYPE_MASK UINT32_C(0x3FF)
#define URLSKIP_MESSAGE_TYPE_URL_CHECK UINT32_C(163)   /* the only type the module handles */
#define URLSKIP_MESSAGE_TYPE_RESERVED UINT32_C(162)    /* listed by the module, then rejected */
#define URLSKIP_MESSAGE_TYPES_END UINT32_C(0xFFFFFFFF) /* ends GetMessageTypes()'s list */

/* The URL check message: packed, little-endian; every pointer is 8 bytes. */
#define URLSKIP_MESSAGE_OFFSET_CODE 0
#define URLSKIP_MESSAGE_OFFSET_HOST_DATA 4           /* 8 bytes the module never reads */
#define URLSKIP_MESSAGE_OFFSET_CATEGORY_MASK_LOW 12  /* uint64_t*: categories 0-63 */
#define URLSKIP_MESSAGE_OFFSET_CATEGORY_MASK_HIGH 20 /* uint64_t*: categories 64-127 */
#define URLSKIP_MESSAGE_OFFSET_DOMAIN_VALUE 28       /* uint32_t* */
#define URLSKIP_MESSAGE_OFFSET_VALUE_FLAG16 36       /* uint8_t* */
#define URLSKIP_MESSAGE_OFFSET_RESERVED0 44          /* uint8_t*: 0 after every lookup */
#define URLSKIP_MESSAGE_OFFSET_RESERVED1 52          /* uint8_t*: 0 after every lookup */
#define URLSKIP_MESSAGE_OFFSET_RESULT_KIND 60        /* uint32_t* (zero-extended byte) */
#define URLSKIP_MESSAGE_OFFSET_URL 68                /* the URL text and its NUL */
#define URLSKIP_MESSAGE_SIZE(url_length) (URLSKIP_MESSAGE_OFFSET_URL + (url_length) + 1)

/* The statistics list handed to MergeStatistics (host layout, little-endian). */
#define URLSKIP_STATISTICS_LIST_OFFSET_COUNT 0  /* int32_t */
#define URLSKIP_STATISTICS_LIST_OFFSET_MUTEX 8  /* void*: null means no locking */
#define URLSKIP_STATISTICS_LIST_OFFSET_ITEMS 40 /* the first tree container */
#define URLSKIP_STATISTICS_LIST_SIZE 48
#define URLSKIP_TREE_CONTAINER_SIZE 80 /* the items follow one another at this stride */

/* Result kinds (the resultKind output). */
#define URLSKIP_RESULT_KIND_NONE                                                         \
  UINT32_C(0)                                   /* left as is: only the public suffix is \
                                                   listed, or the value names no combination */
#define URLSKIP_RESULT_KIND_APPLIED UINT32_C(1) /* a domain value was applied */
#define URLSKIP_RESULT_KIND_4                               \
  UINT32_C(4) /* applied with kind4, not listed, held, or a \
                 strict descent found no longer name */

/* The domainValue output: 0xFFFFFFFF when no value was applied. */
#define URLSKIP_DOMAIN_VALUE_NONE UINT32_C(0xFFFFFFFF)
#define URLSKIP_COMBINATION_ID_MASK UINT32_C(0x0000FFFF)
#define URLSKIP_FLAG_MASK UINT32_C(0x00FF0000)

/* Flag bits of a domain value. */
#define URLSKIP_FLAG_MARK UINT32_C(0x00010000)           /* copied to valueFlag16 */
#define URLSKIP_FLAG_DESCEND_STRICT UINT32_C(0x00020000) /* descend; missing name: kind 4 */
#define URLSKIP_FLAG_CATEGORY127 UINT32_C(0x00040000)    /* also set category 127 */
#define URLSKIP_FLAG_HOLD UINT32_C(0x00080000)           /* apply nothing if every value holds */
#define URLSKIP_FLAG_NO_DESCEND UINT32_C(0x00100000)     /* never descend */
#define URLSKIP_FLAG_KIND4 UINT32_C(0x00200000)          /* result kind 4 instead of 1 */
#define URLSKIP_FLAG_KEEP_PARENT UINT32_C(0x00400000)    /* missing longer name: apply this */
#define URLSKIP_FLAG_DESCEND UINT32_C(0x00800000)        /* descend; missing name: apply this */

/* Host log levels the module's records carry (Pellox::Log::Level::Type). */
#define URLSKIP_LOG_LEVEL_DEBUG UINT32_C(1)
#define URLSKIP_LOG_LEVEL_WARNING UINT32_C(3)
#define URLSKIP_LOG_LEVEL_INFO UINT32_C(4)
#define URLSKIP_LOG_LEVEL_ERROR UINT32_C(5)

/* Numeric release records: (9, site id 1, site id 2, site id 3, line, message, values...). */
#define URLSKIP_RELEASE_WORD0 UINT32_C(9)
#define URLSKIP_RELEASE_SITE_MODULE UINT32_C(0xFC12D776)        /* id 1 of the module's sites */
#define URLSKIP_RELEASE_SITE_LIST_ACCESSOR UINT32_C(0xE2E552D0) /* id 1 of the list accessor */
#define URLSKIP_RELEASE_ID2_PROCESS_MESSAGE UINT32_C(0x45DBF538)
#define URLSKIP_RELEASE_ID2_RELOAD_DATABASE UINT32_C(0x09A696EA)
#define URLSKIP_RELEASE_ID2_EXPORT_STATISTICS UINT32_C(0xC277897A)
#define URLSKIP_RELEASE_ID2_MERGE_STATISTICS UINT32_C(0xEE6004AA)
#define URLSKIP_RELEASE_ID2_LIST_ACCESSOR UINT32_C(0x1D897C0B)
#define URLSKIP_RELEASE_MESSAGE_NO_MESSAGE UINT32_C(0xA26F37EC)    /* no values */
#define URLSKIP_RELEASE_MESSAGE_FOREIGN_TYPE UINT32_C(0x3952BC78)  /* the type */
#define URLSKIP_RELEASE_MESSAGE_RELOAD_FAILED UINT32_C(0xA4434BA4) /* no values */
#define URLSKIP_RELEASE_MESSAGE_ADD_FAILED UINT32_C(0x9CFE591B)    /* no values */
#define URLSKIP_RELEASE_MESSAGE_INDEX_OUTSIDE UINT32_C(0xFA9702D1) /* index, count */

/* The statistics key the module writes. */
#define URLSKIP_STATISTICS_KEY "google.com_count"

/* The database file the module loads from a data folder. */
#define URLSKIP_DATABASE_FILE_NAME "prsm.db"

#endif /* VORN_URLSKIP_CONSTANTS_H_ */
