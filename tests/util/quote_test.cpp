#include "util/quote.hpp"

#include <gtest/gtest.h>

using velmo::util::quote;

TEST(Quote, EscapesLikeALogReaderExpects) {
  const std::pair<std::string, std::string> cases[] = {
      {"Lab", R"("Lab")"},
      {"", R"("")"},
      {"Иван Петров", "\"Иван Петров\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nforged [signal] x", R"("line\nforged [signal] x")"},
      {"tab\there", R"("tab\there")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"bad\xff utf8", R"("bad\xff utf8")"},
      {"\xd0", R"("\xd0")"},                  // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong slash
      {"\u2028", R"("\u2028")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

TEST(Quote, ShortFormCutsBetweenCharacters) {
  using velmo::util::quoteShort;
  EXPECT_EQ(quoteShort("abc", 3), R"("abc")");
  EXPECT_EQ(quoteShort("abcd", 3), "\"abc\"…");
  // The limit counts characters, so with 2 the cut falls before the two-byte ж.
  EXPECT_EQ(quoteShort("aжb", 2), "\"a\"…") << "the cut does not split ж";
  // The default limit of 64 one-byte characters gives 64 bytes plus 2 quotes plus the ellipsis's
  // bytes.
  EXPECT_EQ(quoteShort(std::string(1 << 20, 'x')).size(), 64u + 2 + std::string("…").size());
}
