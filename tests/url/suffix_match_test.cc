#include "src/url/suffix_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "src/base/allocation_hooks.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/global_new_counter.h"

using urlskip::testing_support::globalNewCount;

namespace urlskip {
namespace {

// Both texts hash like "www.ck", an exception entry, without being under its wildcard entry: the
// only way the walk can meet an exception entry directly.
constexpr const char* kExceptionCollider = "vzjlakvk";
constexpr const char* kDottedExceptionCollider = "tr.moamfa";
// Hashes like "bcn", a plain entry.
constexpr const char* kPlainCollider = "lqciylrk";
// Hashes like "city.kobe.jp", an exception entry: met directly right after the branch entry com.
constexpr const char* kExceptionColliderUnderCom = "kfuwyan.com";

HostView hostViewOf(const std::string& url, TextBuffer& workingCopy) {
  Result<HostView> result = extractHost(url, workingCopy);
  EXPECT_TRUE(result.ok()) << url;
  return result.ok() ? *result : HostView{};
}

struct DomainCase {
  const char* url;
  const char* publicSuffix;  // null when an error is expected
  const char* domain;
  LookupErrorKind error;
};

void expectDomain(const DomainCase& c) {
  InlineText<256> workingCopy;
  const HostView hostView = hostViewOf(c.url, workingCopy);
  Result<DomainChoice> choice = chooseDomain(hostView);
  if (c.publicSuffix == nullptr) {
    ASSERT_FALSE(choice.ok()) << c.url << " -> " << choice->domain;
    EXPECT_EQ(choice.error().kind(), c.error) << c.url;
    return;
  }
  ASSERT_TRUE(choice.ok()) << c.url << " fails with " << lookupErrorKindName(choice.error().kind());
  EXPECT_EQ(choice->publicSuffix, c.publicSuffix) << c.url;
  EXPECT_EQ(choice->domain, c.domain) << c.url;
  // Both texts end where the host ends.
  EXPECT_EQ(choice->domain.data() + choice->domain.size(),
            hostView.host.data() + hostView.host.size());
  EXPECT_EQ(choice->publicSuffix.data() + choice->publicSuffix.size(),
            hostView.host.data() + hostView.host.size());
}

constexpr LookupErrorKind kNone = LookupErrorKind::Unknown;
constexpr LookupErrorKind kLabels = LookupErrorKind::TLDLabelsNotEqual;
constexpr LookupErrorKind kNoTld = LookupErrorKind::NoMatchingTLD;

TEST(ChooseDomainTest, SplitsHostsIntoPublicSuffixAndRegistrableDomain) {
  const DomainCase cases[] = {
      {"example.com", "com", "example.com", kNone},
      {"www.a.b.example.com", "com", "example.com", kNone},
      {"www.example.co.uk", "co.uk", "example.co.uk", kNone},
      {"example.org", "org", "example.org", kNone},
      {"a.b.example.ac.uk", "ac.uk", "example.ac.uk", kNone},
      {"a.foo.ck", "foo.ck", "a.foo.ck", kNone},
      {"b.a.foo.ck", "foo.ck", "a.foo.ck", kNone},
      {"www.ck", "ck", "www.ck", kNone},
      {"sub.www.ck", "ck", "www.ck", kNone},
      {"1.2.3.4", "", "1.2.3.4", kNone},
      {"255.255.255.255", "", "255.255.255.255", kNone},
      {".example.com", "com", "example.com", kNone},
      {"example..com", "com", ".com", kNone},
      {"http://USER@Shop.Example.COM:8080/x", "com", "example.com", kNone},
      // Wildcards and exceptions deeper in the table.
      {"x.y.kawasaki.jp", "y.kawasaki.jp", "x.y.kawasaki.jp", kNone},
      {"a.city.kawasaki.jp", "kawasaki.jp", "city.kawasaki.jp", kNone},
      // Rules from the private selection make their names public suffixes.
      {"user.github.io", "github.io", "user.github.io", kNone},
      {"a.me.blogspot.co.uk", "blogspot.co.uk", "me.blogspot.co.uk", kNone},
      {"github.io", nullptr, nullptr, kLabels},
      // Rules in other scripts match only in their xn-- form; a UTF-8 host falls back to cn.
      {"shop.example.xn--55qx5d.cn", "xn--55qx5d.cn", "example.xn--55qx5d.cn", kNone},
      {"shop.\xE5\x85\xAC\xE5\x8F\xB8.cn", "cn", "\xE5\x85\xAC\xE5\x8F\xB8.cn", kNone},
      // A miss after a match ends the walk: nordland.no is no rule, so its rule
      // bo.nordland.no is never reached.
      {"x.bo.nordland.no", "no", "nordland.no", kNone},
      // A host that is nothing but a public suffix.
      {"com", nullptr, nullptr, kLabels},
      {"co.uk", nullptr, nullptr, kLabels},
      {"org", nullptr, nullptr, kLabels},
      {"foo.ck", nullptr, nullptr, kLabels},
      {"ck", nullptr, nullptr, kLabels},
      // No rule, and not a dotted IPv4 address (or too long for one).
      {"01.2.3.4", nullptr, nullptr, kNoTld},
      {"256.1.1.1", nullptr, nullptr, kNoTld},
      {"1.2.3.4.5", nullptr, nullptr, kNoTld},
      {"localhost", nullptr, nullptr, kNoTld},
      {"example.com.", nullptr, nullptr, kNoTld},
      {"example.com?q=a.b", nullptr, nullptr, kNoTld},
      {"a.example.invalid", nullptr, nullptr, kNoTld},
      {"ftp://", nullptr, nullptr, kNoTld},
      {".", nullptr, nullptr, kNoTld},
  };
  for (const DomainCase& c : cases) expectDomain(c);
}

TEST(ChooseDomainTest, HostWhoseSuffixCoversItDespiteItsLabelCountIsOnlyASuffix) {
  // The ':' hides the dot from the label count (1), while the wildcard ck makes the whole host
  // "a:b.ck" the public suffix (2 labels): there is no label left for a registrable domain.
  expectDomain({"x@a:b.ck:1", nullptr, nullptr, kLabels});
  // With labels to spare, the domain runs back to the dot in front of the label before the
  // suffix, ':' and all.
  expectDomain({"x.y:z.com:80", "com", "y:z.com", kNone});
}

// The entry a choice names is the one whose text is the public suffix byte for byte: never one
// that only shares its hash, and none where the suffix is no table text.
TEST(ChooseDomainTest, NamesTheEntryWhoseTextIsThePublicSuffix) {
  ASSERT_EQ(suffixHash(kPlainCollider), suffixHash("bcn"));
  ASSERT_EQ(suffixHash(kExceptionColliderUnderCom), suffixHash("city.kobe.jp"));
  const struct {
    const char* url;
    const char* publicSuffix;
    bool isEntry;
  } cases[] = {
      {"http://www.Example.COM/", "com", true},
      {"a.b.example.co.uk", "co.uk", true},
      {"foo.blogspot.com", "blogspot.com", true},
      {"example.bcn", "bcn", true},
      {"a.www.ck", "ck", true},          // an exception: the wildcard entry's own text
      {"a.b.foo.ck", "foo.ck", false},   // one label more than the wildcard entry
      {"a.tr.moamfa", "moamfa", false},  // left by an exception met directly
      {"a.kfuwyan.com", "com", true},    // the same, after a branch entry
      {"1.2.3.4", "", false},
      {"example.lqciylrk", "lqciylrk", false},  // the hash of "bcn", not its text
  };
  for (const auto& c : cases) {
    InlineText<256> workingCopy;
    const Result<DomainChoice> choice = chooseDomain(hostViewOf(c.url, workingCopy));
    ASSERT_TRUE(choice.ok()) << c.url;
    EXPECT_EQ(choice->publicSuffix, c.publicSuffix) << c.url;
    if (!c.isEntry) {
      EXPECT_EQ(choice->publicSuffixEntry(), kNoSuffixEntry) << c.url;
      continue;
    }
    ASSERT_LT(choice->publicSuffixEntry(), suffixTableSize) << c.url;
    EXPECT_EQ(suffixEntryText(choice->publicSuffixEntry()), c.publicSuffix) << c.url;
  }
}

TEST(MatchSuffixTest, ExceptionEntryMetDirectly) {
  ASSERT_EQ(suffixHash(kExceptionCollider), suffixHash("www.ck"));
  ASSERT_EQ(suffixHash(kDottedExceptionCollider), suffixHash("www.ck"));
  ASSERT_EQ(suffixKindOf("moamfa"), std::nullopt);

  // Without a dot there is nothing to strip: MissingTldException.
  for (const std::string& host :
       {std::string(kExceptionCollider), "a." + std::string(kExceptionCollider)}) {
    Result<std::optional<SuffixMatch>> match = matchSuffix(host);
    ASSERT_FALSE(match.ok()) << host;
    EXPECT_EQ(match.error().kind(), LookupErrorKind::MissingTldException) << host;
    InlineText<256> workingCopy;
    Result<DomainChoice> choice = chooseDomain(hostViewOf(host, workingCopy));
    ASSERT_FALSE(choice.ok());
    EXPECT_EQ(choice.error().kind(), LookupErrorKind::MissingTldException);
  }

  // With a dot the text after it is the suffix. The first candidate "moamfa" misses, which does
  // not end the walk because nothing has matched yet.
  Result<std::optional<SuffixMatch>> match = matchSuffix("a.tr.moamfa");
  ASSERT_TRUE(match.ok());
  ASSERT_TRUE(match->has_value());
  EXPECT_EQ((*match)->suffixLength, 6u);
  EXPECT_EQ((*match)->suffixLabels, 1u);
  expectDomain({"a.tr.moamfa", "moamfa", "tr.moamfa", kNone});
}

TEST(MatchSuffixTest, ReportsLengthAndLabelsOfTheSuffix) {
  const struct {
    const char* host;
    size_t length;  // 0: no match
    uint32_t labels;
  } cases[] = {
      {"example.com", 3, 1},
      {"www.example.co.uk", 5, 2},
      {"b.a.foo.ck", 6, 2},
      {"sub.www.ck", 2, 1},
      {"co.uk", 5, 2},
      {"example.com.", 0, 0},
      {"", 0, 0},
      {"1.2.3.4", 0, 0},
      {"example.", 0, 0},
  };
  for (const auto& c : cases) {
    Result<std::optional<SuffixMatch>> match = matchSuffix(c.host);
    ASSERT_TRUE(match.ok()) << c.host;
    if (c.length == 0) {
      EXPECT_FALSE(match->has_value()) << c.host;
      continue;
    }
    ASSERT_TRUE(match->has_value()) << c.host;
    EXPECT_EQ((*match)->suffixLength, c.length) << c.host;
    EXPECT_EQ((*match)->suffixLabels, c.labels) << c.host;
  }
}

TEST(IsDottedIpv4Test, AcceptsOnlyTheStrictForm) {
  for (const char* host : {"1.2.3.4", "0.0.0.0", "10.0.0.255", "255.255.255.255", "192.168.1.10"}) {
    EXPECT_TRUE(isDottedIpv4(host)) << host;
  }
  for (const char* host : {"01.2.3.4", "1.2.3.04", "00.1.1.1", "256.1.1.1", "1.2.3.256",
                           "1.2.3.4444", "1.2.3", "1.2.3.4.", "1.2.3.4.5", ".1.2.3.4", "1..2.3",
                           "1.2.3.a", "a.b.c.d", "1.2.3.-4", "+1.2.3.4", "1.2.3.4 ", ""}) {
    EXPECT_FALSE(isDottedIpv4(host)) << host;
  }
}

TEST(SuffixKindOfTest, IndexAnswersLikeABinarySearch) {
  const uint32_t* const begin = suffixHashes;
  const uint32_t* const end = suffixHashes + suffixTableSize;
  auto bySearch = [&](uint32_t hash) -> std::optional<SuffixKind> {
    const uint32_t* found = std::lower_bound(begin, end, hash);
    if (found == end || *found != hash) return std::nullopt;
    return static_cast<SuffixKind>(suffixKinds[found - begin]);
  };
  for (size_t i = 0; i < suffixTableSize; ++i) {
    for (const uint32_t hash : {suffixHashes[i] - 1, suffixHashes[i], suffixHashes[i] + 1}) {
      ASSERT_EQ(suffixKindOfHash(hash), bySearch(hash)) << hash;
    }
  }
  for (const uint32_t hash : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    EXPECT_EQ(suffixKindOfHash(hash), bySearch(hash)) << hash;
  }
}

TEST(SuffixHashTest, EqualsTheDefinitionForEveryLength) {
  auto definition = [](std::string_view text) {
    uint32_t hash = 0;
    uint32_t multiplier = 63689;
    for (const char c : text) {
      hash = hash * multiplier + static_cast<unsigned char>(c);
      multiplier *= 378551;
    }
    return hash;
  };
  std::string text;
  uint32_t seed = 12345;
  for (size_t length = 0; length <= 300; ++length) {
    EXPECT_EQ(suffixHash(text), definition(text)) << length;
    seed = seed * 1103515245 + 12345;
    text += static_cast<char>(seed >> 24);  // every byte value, 0x80 and above included
  }
  EXPECT_EQ(suffixHash("abc"), 0xB1012AACu);
}

// The walk exactly as the rules state it, with no length limit: every candidate hashed in full.
Result<std::optional<SuffixMatch>> referenceWalk(std::string_view host) {
  std::vector<size_t> starts;  // candidate starts, shortest candidate first
  for (size_t i = host.size(); i > 0; --i) {
    if (host[i - 1] == '.') starts.push_back(i);
  }
  if (starts.empty() || starts.back() != 1) starts.push_back(0);
  std::optional<SuffixMatch> latest;
  bool previousMatched = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const std::string_view candidate = host.substr(starts[k]);
    const uint32_t labels = static_cast<uint32_t>(k + 1);
    const std::optional<SuffixKind> kind =
        candidate.empty() ? std::nullopt : suffixKindOfHash(suffixHash(candidate));
    if (!kind) {
      if (previousMatched) break;
      continue;
    }
    if (*kind == SuffixKind::branchRule) {
      latest = SuffixMatch{candidate.size(), labels};
      previousMatched = true;
      continue;
    }
    if (*kind == SuffixKind::plainRule) return std::optional(SuffixMatch{candidate.size(), labels});
    if (*kind == SuffixKind::wildcardRule) {
      if (k + 1 == starts.size()) return std::optional(SuffixMatch{candidate.size(), labels});
      const size_t outer = host.rfind('.', starts[k] - 2);
      const std::string_view extended =
          host.substr(outer == std::string_view::npos || starts[k] < 2 ? 0 : outer + 1);
      if (suffixKindOfHash(suffixHash(extended)) == SuffixKind::exceptionRule) {
        return std::optional(SuffixMatch{candidate.size(), labels});
      }
      return std::optional(SuffixMatch{extended.size(), labels + 1});
    }
    const size_t dot = candidate.find('.');
    if (dot == std::string_view::npos) return LookupErrorKind::MissingTldException;
    return std::optional(SuffixMatch{candidate.size() - dot - 1, labels - 1});
  }
  if (latest && latest->suffixLength == 0) return std::optional<SuffixMatch>();
  return latest;
}

// The choice that follows from a match: the registrable domain runs from the dot in front of the
// label before the suffix, and the entry is the one with the suffix's hash if its text is the
// suffix.
void expectChoiceFromMatch(const std::string& host, const std::optional<SuffixMatch>& match) {
  uint32_t labelCount = 1;
  for (const char c : host) labelCount += c == '.';
  const Result<DomainChoice> choice = chooseDomain(HostView{host, labelCount, 0});
  if (!match.has_value()) {
    EXPECT_FALSE(choice.ok()) << host;
    return;
  }
  if (match->suffixLabels == labelCount || match->suffixLength == host.size()) {
    ASSERT_FALSE(choice.ok()) << host;
    EXPECT_EQ(choice.error().kind(), LookupErrorKind::TLDLabelsNotEqual) << host;
    return;
  }
  ASSERT_TRUE(choice.ok()) << host;
  const size_t suffixStart = host.size() - match->suffixLength;
  const size_t outer = suffixStart < 2 ? std::string::npos : host.rfind('.', suffixStart - 2);
  EXPECT_EQ(choice->domain, host.substr(outer == std::string::npos ? 0 : outer + 1)) << host;
  EXPECT_EQ(choice->publicSuffix, host.substr(suffixStart)) << host;
  const uint32_t byHash = suffixEntryOfHash(suffixHash(choice->publicSuffix));
  const bool isEntry = byHash != kNoSuffixEntry && suffixEntryText(byHash) == choice->publicSuffix;
  EXPECT_EQ(choice->publicSuffixEntry(), isEntry ? byHash : kNoSuffixEntry) << host;
}

// The length limit changes no answer: random hosts of many short labels, table texts and their
// neighbours, and hosts far longer than any table text, against the unlimited walk; the choice
// follows from the match.
TEST(MatchSuffixTest, AnswersLikeTheUnlimitedWalk) {
  ASSERT_EQ(suffixHash(kPlainCollider), suffixHash("bcn"));
  const char* const pieces[] = {"com",
                                "co",
                                "uk",
                                "jp",
                                "kobe",
                                "ck",
                                "www",
                                "a",
                                "",
                                "xn--p1ai",
                                "museum",
                                "no",
                                "blogspot",
                                "github",
                                "io",
                                "x",
                                "bd",
                                "er",
                                "xn--correios-e-telecomunicaes-ghc29a",
                                kExceptionCollider,
                                kPlainCollider,
                                "bcn",
                                "tr",
                                "moamfa"};
  uint64_t seed = 99;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(seed >> 33);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string host;
    const size_t labels = 1 + next() % (round % 10 == 0 ? 40 : 6);
    for (size_t i = 0; i < labels; ++i) {
      if (i != 0) host += '.';
      if (next() % 8 == 0) {
        host += std::string(1 + next() % (round % 3 == 0 ? 90 : 30),
                            static_cast<char>('a' + next() % 26));
      } else {
        host += pieces[next() % std::size(pieces)];
      }
    }
    const Result<std::optional<SuffixMatch>> expected = referenceWalk(host);
    const Result<std::optional<SuffixMatch>> actual = matchSuffix(host);
    ASSERT_EQ(actual.ok(), expected.ok()) << host;
    if (!expected.ok()) {
      EXPECT_EQ(actual.error().kind(), expected.error().kind()) << host;
      continue;
    }
    ASSERT_EQ(actual->has_value(), expected->has_value()) << host;
    if (expected->has_value()) {
      EXPECT_EQ((*actual)->suffixLength, (*expected)->suffixLength) << host;
      EXPECT_EQ((*actual)->suffixLabels, (*expected)->suffixLabels) << host;
    }
    expectChoiceFromMatch(host, *expected);
  }
}

// Hosts of many labels without a matching suffix once cost time quadratic in their length (every
// candidate hashed in full, and a miss before the first match never ended the walk). With the
// limit these finish in milliseconds; without it the first host alone took minutes.
TEST(ChooseDomainTest, HostsOfManyLabelsCostLinearTime) {
  const std::string dots(size_t{1} << 20, '.');
  std::string pairs;
  while (pairs.size() < (size_t{1} << 20)) pairs += "a.";
  const std::string& labels = pairs;
  const std::string labelsThenCom = pairs + "com";
  for (const std::string* host : {&dots, &labels, &labelsThenCom}) {
    uint32_t labelCount = 1;
    for (const char c : *host) labelCount += c == '.';
    const Result<DomainChoice> choice = chooseDomain(HostView{*host, labelCount, 0});
    if (host == &labelsThenCom) {
      ASSERT_TRUE(choice.ok());
      EXPECT_EQ(choice->domain, "a.com");
    } else {
      ASSERT_FALSE(choice.ok());
      EXPECT_EQ(choice.error().kind(), LookupErrorKind::NoMatchingTLD);
    }
  }
}

TEST(ChooseDomainTest, ThreadsMayUseTheTableFromTheFirstLookupOn) {
  // Each test runs in a process of its own, so these threads race to build the lookup index.
  std::vector<std::thread> threads;
  std::atomic<int> correct{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&correct] {
      for (int i = 0; i < 100; ++i) {
        InlineText<256> workingCopy;
        Result<HostView> host = extractHost("http://www.example.co.uk/", workingCopy);
        Result<DomainChoice> choice = chooseDomain(*host);
        correct += choice.ok() && choice->domain == "example.co.uk";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(correct.load(), 400);
}

TEST(ChooseDomainTest, AllocatesNothingForUrlsOfUpTo256Bytes) {
  // Restores the hooks however the test ends. Counts only: remembering released addresses
  // would itself use operator new.
  testing_support::AllocationCounter counter(
      testing_support::AllocationCounter::Tracking::CountsOnly);

  const std::string prefix = "https://user@www.shop.example.co.uk:443/";
  const std::string url256 = prefix + std::string(256 - prefix.size(), 'q');
  // Only the host is copied: a longer URL allocates only when its host is longer than 256 bytes.
  const std::string host257 = std::string(243, 'w') + ".example.co.uk";
  ASSERT_EQ(host257.size(), 257u);
  const std::string longHostUrl = "https://" + host257 + "/";
  InlineText<256> warmUp;
  (void)chooseDomain(hostViewOf(url256, warmUp));  // builds the lookup index once

  size_t hookCounts[2];
  size_t newCounts[2];
  int run = 0;
  for (const std::string* url : {&url256, &longHostUrl}) {
    const size_t hooksBefore = counter.allocations();
    const size_t newBefore = globalNewCount.load();
    {
      InlineText<256> workingCopy;
      Result<HostView> host = extractHost(*url, workingCopy);
      ASSERT_TRUE(host.ok());
      Result<DomainChoice> choice = chooseDomain(*host);
      ASSERT_TRUE(choice.ok());
      EXPECT_EQ(choice->domain, "example.co.uk");
    }
    hookCounts[run] = counter.allocations() - hooksBefore;
    newCounts[run] = globalNewCount.load() - newBefore;
    ++run;
  }

  EXPECT_EQ(hookCounts[0], 0u);
  EXPECT_EQ(newCounts[0], 0u);
  // The longer host moves the working copy to the heap, through the hooks only.
  EXPECT_EQ(hookCounts[1], 1u);
  EXPECT_EQ(newCounts[1], 0u);
}

}  // namespace
}  // namespace urlskip
