/* The host constants compiled as C: a C host includes the same header. */
#include "vorn/urlskip_constants.h"

uint32_t urlskipConstantsFromC(int which);

uint32_t urlskipConstantsFromC(int which) {
  switch (which) {
    case 0: return URLSKIP_MESSAGE_TYPE_URL_CHECK;
    case 1: return URLSKIP_MESSAGE_OFFSET_URL;
    case 2: return URLSKIP_FLAG_DESCEND;
    case 3: return URLSKIP_RESULT_KIND_4;
    case 4: return URLSKIP_LOG_LEVEL_ERROR;
    case 5: return (uint32_t)URLSKIP_MESSAGE_SIZE(10);
    default: return 0;
  }
}
