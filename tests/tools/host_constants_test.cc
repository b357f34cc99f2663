// The host constants (vorn/urlskip_constants.h) say what the module and the host library do:
// each is held against the definition it names, and the header compiles as C.
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "shell/log_bridge.h"
#include "src/db/domain_value.h"
#include "src/engine/tracked_domain.h"
#include "src/port/path_join.h"
#include "vorn/log.h"
#include "vorn/module_interface.h"
#include "vorn/statistics_list.h"
#include "vorn/tree_container.h"
#include "vorn/url_check_message.h"
#include "vorn/urlskip_constants.h"

// Holds the header that hosts include against the definitions the module itself uses. The
// static_asserts do their comparisons while the file compiles, so a number that drifts stops the
// build before a test can run. Two tests cover the rest: one compares the texts, the other calls
// this function, which is compiled as C, and checks that the header yields the same numbers there.
// C linkage lets the linker find the C definition, and the selectors passed in must stay in step
// with the cases of its switch, where an unknown selector gives 0.
extern "C" uint32_t urlskipConstantsFromC(int which);

namespace urlskip {
namespace {

static_assert(URLSKIP_MESSAGE_TYPE_URL_CHECK == VORN::UrlCheckMessage::kType);
static_assert(URLSKIP_MESSAGE_TYPE_MASK == VORN::UrlCheckMessage::kTypeMask);
static_assert(URLSKIP_MESSAGE_TYPES_END == VORN::Module::kMessageTypesEnd);
static_assert(URLSKIP_MESSAGE_OFFSET_CATEGORY_MASK_LOW ==
              VORN::UrlCheckMessage::kCategoryMaskLowOffset);
static_assert(URLSKIP_MESSAGE_OFFSET_CATEGORY_MASK_HIGH ==
              VORN::UrlCheckMessage::kCategoryMaskHighOffset);
static_assert(URLSKIP_MESSAGE_OFFSET_DOMAIN_VALUE == VORN::UrlCheckMessage::kDomainValueOffset);
static_assert(URLSKIP_MESSAGE_OFFSET_VALUE_FLAG16 == VORN::UrlCheckMessage::kValueFlag16Offset);
static_assert(URLSKIP_MESSAGE_OFFSET_RESERVED0 == VORN::UrlCheckMessage::kReserved0Offset);
static_assert(URLSKIP_MESSAGE_OFFSET_RESERVED1 == VORN::UrlCheckMessage::kReserved1Offset);
static_assert(URLSKIP_MESSAGE_OFFSET_RESULT_KIND == VORN::UrlCheckMessage::kResultKindOffset);
static_assert(URLSKIP_MESSAGE_OFFSET_URL == VORN::UrlCheckMessage::kUrlOffset);
// The macro takes an argument, so a sample value stands for the formula; the C test repeats the
// comparison with 10.
static_assert(URLSKIP_MESSAGE_SIZE(7) == VORN::UrlCheckMessage::Size(7));

// C code cannot name the C++ type and has to reach its fields by offset. Reordering or resizing a
// field changes offsetof or sizeof and fails here.
static_assert(URLSKIP_STATISTICS_LIST_OFFSET_COUNT == offsetof(VORN::StatisticsList, count));
static_assert(URLSKIP_STATISTICS_LIST_OFFSET_MUTEX == offsetof(VORN::StatisticsList, mutex));
static_assert(URLSKIP_STATISTICS_LIST_OFFSET_ITEMS == offsetof(VORN::StatisticsList, items));
static_assert(URLSKIP_STATISTICS_LIST_SIZE == sizeof(VORN::StatisticsList));
static_assert(URLSKIP_TREE_CONTAINER_SIZE == sizeof(Pellox::Utils::TreeContainer));

static_assert(URLSKIP_COMBINATION_ID_MASK == kCombinationIdMask);
static_assert(URLSKIP_FLAG_MASK == kFlagMask);
static_assert(URLSKIP_FLAG_MARK == kMarkFlag);
static_assert(URLSKIP_FLAG_DESCEND_STRICT == kDescendStrictFlag);
static_assert(URLSKIP_FLAG_CATEGORY127 == kCategory127Flag);
static_assert(URLSKIP_FLAG_HOLD == kHoldFlag);
static_assert(URLSKIP_FLAG_NO_DESCEND == kNoDescendFlag);
static_assert(URLSKIP_FLAG_KIND4 == kKind4Flag);
static_assert(URLSKIP_FLAG_KEEP_PARENT == kKeepParentFlag);
static_assert(URLSKIP_FLAG_DESCEND == kDescendFlag);

static_assert(URLSKIP_LOG_LEVEL_DEBUG == Pellox::Log::Level::Debug);
static_assert(URLSKIP_LOG_LEVEL_WARNING == Pellox::Log::Level::Warning);
static_assert(URLSKIP_LOG_LEVEL_INFO == Pellox::Log::Level::Info);
static_assert(URLSKIP_LOG_LEVEL_ERROR == Pellox::Log::Level::Error);

// The release record sites of the module.
constexpr bool siteIs(const VORN::UrlSkip::ReleaseSite& site, uint32_t id1, uint32_t id2,
                      uint32_t message) {
  // The three numbers have to match together: kReleaseNoMessage and kReleaseForeignType share the
  // first two and are told apart by the message alone. The function is constexpr because
  // static_assert needs a constant expression.
  return site.id1 == id1 && site.id2 == id2 && site.message == message;
}
static_assert(URLSKIP_RELEASE_WORD0 == VORN::UrlSkip::kReleaseWord0);
static_assert(siteIs(VORN::UrlSkip::kReleaseNoMessage, URLSKIP_RELEASE_SITE_MODULE,
                     URLSKIP_RELEASE_ID2_PROCESS_MESSAGE, URLSKIP_RELEASE_MESSAGE_NO_MESSAGE));
static_assert(siteIs(VORN::UrlSkip::kReleaseForeignType, URLSKIP_RELEASE_SITE_MODULE,
                     URLSKIP_RELEASE_ID2_PROCESS_MESSAGE, URLSKIP_RELEASE_MESSAGE_FOREIGN_TYPE));
static_assert(siteIs(VORN::UrlSkip::kReleaseReloadFailed, URLSKIP_RELEASE_SITE_MODULE,
                     URLSKIP_RELEASE_ID2_RELOAD_DATABASE, URLSKIP_RELEASE_MESSAGE_RELOAD_FAILED));
static_assert(siteIs(VORN::UrlSkip::kReleaseExportAddFailed, URLSKIP_RELEASE_SITE_MODULE,
                     URLSKIP_RELEASE_ID2_EXPORT_STATISTICS, URLSKIP_RELEASE_MESSAGE_ADD_FAILED));
static_assert(siteIs(VORN::UrlSkip::kReleaseListIndexOutside, URLSKIP_RELEASE_SITE_LIST_ACCESSOR,
                     URLSKIP_RELEASE_ID2_LIST_ACCESSOR, URLSKIP_RELEASE_MESSAGE_INDEX_OUTSIDE));
static_assert(siteIs(VORN::UrlSkip::kReleaseMergeAddFailed, URLSKIP_RELEASE_SITE_MODULE,
                     URLSKIP_RELEASE_ID2_MERGE_STATISTICS, URLSKIP_RELEASE_MESSAGE_ADD_FAILED));

TEST(HostConstantsTest, TextsMatchTheModule) {
  // The string_view makes the comparison go by characters; two plain char pointers would be
  // compared by address.
  EXPECT_EQ(std::string_view(URLSKIP_STATISTICS_KEY), kStatisticsKey);
  EXPECT_EQ(std::string_view(URLSKIP_DATABASE_FILE_NAME), kDatabaseFileName);
}

// The literal numbers pin values that the static_asserts leave open: if the header and the module
// changed together, for example the message type from 163 to 164, those would still hold and this
// test would fail.
TEST(HostConstantsTest, CompileAsCWithTheSameValues) {
  EXPECT_EQ(urlskipConstantsFromC(0), 163u);
  EXPECT_EQ(urlskipConstantsFromC(1), 68u);
  EXPECT_EQ(urlskipConstantsFromC(2), kDescendFlag);
  EXPECT_EQ(urlskipConstantsFromC(3), 4u);
  EXPECT_EQ(urlskipConstantsFromC(4), 5u);
  // Selector 5 expands the size macro in C, including its arithmetic, for an argument of 10.
  EXPECT_EQ(urlskipConstantsFromC(5), VORN::UrlCheckMessage::Size(10));
}

}  // namespace
}  // namespace urlskip
