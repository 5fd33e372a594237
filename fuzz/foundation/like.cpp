// LIKE patterns and '*' masks over arbitrary texts, under the binary and locale collations, with any
// escape character. Under every collation the matcher must agree with its own steps taken literally,
// without its short cuts (for escapes that are not wildcards). Under the binary collation, for texts and
// patterns without blanks (whose trailing blanks do not count in literal runs), the matcher must agree
// with a plain backtracking matcher over the pattern's tokens; a prefix pattern must match its own
// prefix; a mask must agree with its model.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_compare.h"
#include "fuzz/foundation/fuzz_values.h"

using namespace zdb;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TToken {
  Char C;
  int Kind;  // 0 literal, 1 one character, 2 any run
};

// Whether the tokens match the whole text: match[i][j] tells whether text from i matches tokens from j.
bool ModelMatch(StringView text, const std::vector<TToken>& tokens, bool ignoreCase) {
  const size_t tn = text.size(), pn = tokens.size();
  std::vector<std::vector<char>> match(tn + 1, std::vector<char>(pn + 1, 0));
  match[tn][pn] = 1;
  for (size_t j = pn; j-- > 0;) {
    for (size_t i = tn + 1; i-- > 0;) {
      const TToken& t = tokens[j];
      if (t.Kind == 2) {
        match[i][j] = match[i][j + 1] || (i < tn && match[i + 1][j]);
      } else if (i < tn) {
        const bool same = t.Kind == 1 || (ignoreCase ? UpperCharLatin1(t.C) == UpperCharLatin1(text[i]) : t.C == text[i]);
        match[i][j] = same && match[i + 1][j + 1];
      }
    }
  }
  return match[0][0] != 0;
}

std::vector<TToken> LikeTokens(StringView pattern, Char escape) {
  std::vector<TToken> tokens;
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (escape != 0 && pattern[k] == escape) {
      tokens.push_back({k + 1 < pattern.size() ? pattern[++k] : pattern[k], 0});
    } else {
      tokens.push_back({pattern[k], pattern[k] == u'%' ? 2 : pattern[k] == u'_' ? 1 : 0});
    }
  }
  return tokens;
}

std::vector<TToken> MaskTokens(StringView mask, Char escape) {
  std::vector<TToken> tokens;
  for (size_t k = 0; k < mask.size(); ++k) {
    if (escape != 0 && mask[k] == escape && k + 1 < mask.size()) {
      tokens.push_back({mask[++k], 0});
    } else {
      tokens.push_back({mask[k], mask[k] == u'*' ? 2 : 0});
    }
  }
  return tokens;
}

bool NoBlanks(StringView s) { return s.find(u' ') == StringView::npos; }

// The matcher's steps taken literally, every literal run compared under the collation, without the
// short cuts (skipping positions, deciding runs by per-character keys). Escape must not be a wildcard.
bool LiteralSteps(int32_t collation, StringView t, StringView p, Char esc) {
  const auto same = [&](size_t s, size_t m, size_t q, size_t n) {
    return CompareBufferCollated(collation, t.data() + s, static_cast<int32_t>(m), false, 0, static_cast<int32_t>(n),
                                 p.data() + q) == 0;
  };
  const auto isEscape = [&](size_t q) { return esc != 0 && p[q] == esc && q + 1 < p.size(); };
  if (p.empty()) return t.empty();
  size_t run = StringView::npos;  // where the trailing run of unescaped '%' starts
  for (size_t q = 0; q < p.size();) {
    if (isEscape(q)) {
      run = StringView::npos;
      q += 2;
      continue;
    }
    if (p[q] == u'%') {
      if (run == StringView::npos) run = q;
    } else {
      run = StringView::npos;
    }
    ++q;
  }
  const size_t tail = run == StringView::npos ? p.size() : run;
  bool result = false, restart = true;
  size_t rs = 0, rp = 0;
  while (!result && restart) {
    size_t s = rs, q = rp;
    restart = false;
    while (q < p.size()) {
      if (q >= tail) {
        result = true;
        break;
      }
      const size_t left = s < t.size() ? t.size() - s : 0;
      if (left > 0 && q == p.size() - 1 && p[q] == u'_') {
        result = left == 1;
        break;
      }
      if (left == 0) break;
      if (isEscape(q)) {
        if (!same(s, 1, q + 1, 1)) break;
        s += 1;
        q += 2;
        if (s == t.size() && q == p.size()) {
          result = true;
          break;
        }
      } else if (p[q] == u'%') {
        restart = true;
        rs = s + 1;
        rp = q;
        ++q;
      } else if (p[q] == u'_') {
        ++s;
        ++q;
      } else {
        size_t e = q;
        while (e < p.size() && p[e] != u'%' && p[e] != u'_' && !isEscape(e)) ++e;
        const size_t m = std::min(e - q, left);
        if (!same(s, m, q, e - q)) break;
        s += m;
        q = e;
        if (s == t.size() && q == p.size()) {
          result = true;
          break;
        }
      }
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartupFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::TInput in(data, size);
  const int32_t collation = fuzzvalues::kCollations[in.Choice(std::size(fuzzvalues::kCollations))];
  const Char escapes[] = {0, u'!', u'%', u'_', u'*', u'\\'};
  const Char escape = escapes[in.Choice(std::size(escapes))];
  const String pattern = in.Text(24);
  const String text = in.RestText().substr(0, 64);
  const bool binary = (collation & 0xFFFFF) == 0;
  const bool ignoreCase = (collation & (1 << 20)) != 0;

  const bool like = MatchLikePattern(collation, text, pattern, escape);
  if (escape != u'%' && escape != u'_') Check(like == LiteralSteps(collation, text, pattern, escape));
  if (binary && NoBlanks(text) && NoBlanks(pattern) && !pattern.empty()) {
    const std::vector<TToken> tokens = LikeTokens(pattern, escape);
    Check(like == ModelMatch(text, tokens, ignoreCase));
  }
  if (IsPrefixPattern(pattern, u'%', escape)) {
    String prefix = pattern;
    const int32_t length = StripTrailingWildcards(prefix, u'%', escape);
    Check(length == static_cast<int32_t>(prefix.size()));
    if (binary) Check(MatchLikePattern(collation, prefix + text, pattern, escape));
  }

  const bool caseSensitive = !ignoreCase;
  const bool mask = MatchesWildcardMask(text, pattern, escape, caseSensitive);
  if (!pattern.empty()) {
    const std::vector<TToken> tokens = MaskTokens(pattern, escape);
    Check(mask == ModelMatch(text, tokens, !caseSensitive));
  } else {
    Check(!mask);
  }
  return 0;
}
