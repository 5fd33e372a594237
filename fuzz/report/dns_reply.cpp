// DNS replies from outside bytes: nothing crashes or loops, names stay within DNS limits, a reply is
// only read when it repeats the question, and a query we build reads back as its own question.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/qelmail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Reply(reinterpret_cast<const char*>(Data), Size);
  // The question of the reply itself, so that the record parser is reached.
  size_t Pos = 12;
  std::string Question;
  if (Size >= 12 && qel::ReadDnsName(Reply, Pos, Question)) {
    if (Question.size() > 255 || Pos > Size) std::abort();
    const uint16_t Id = uint16_t(Data[0] << 8 | Data[1]);
    for (uint16_t Type : {qel::kDnsTypeMx, qel::kDnsTypeNs}) {
      std::vector<std::string> Answers, Referrals;
      if (qel::ParseDnsReply(Reply, Id, Question, Type, Answers, Referrals)) {
        for (const auto& N : Answers)
          if (N.empty() || N.size() > 255) std::abort();
        for (const auto& N : Referrals)
          if (N.empty() || N.size() > 255) std::abort();
        // The same reply under another identifier is not ours.
        if (qel::ParseDnsReply(Reply, uint16_t(Id + 1), Question, Type, Answers, Referrals)) std::abort();
      }
    }
  }
  // Names at every offset end.
  for (size_t At = 0; At < Size && At < 64; ++At) {
    size_t P = At;
    std::string Name;
    if (qel::ReadDnsName(Reply, P, Name) && (P > Size || Name.size() > 255)) std::abort();
  }
  // The input as a domain name: a query we build carries it as its question.
  const std::string Domain(Reply.substr(0, 80));
  const std::string Query = qel::BuildDnsQuery(Domain, 7, qel::kDnsTypeMx);
  if (!Query.empty()) {
    size_t Q = 12;
    std::string Back;
    if (!qel::ReadDnsName(Query, Q, Back) || Q + 4 != Query.size()) std::abort();
    std::string Expected = Domain;
    if (!Expected.empty() && Expected.back() == '.') Expected.pop_back();
    if (Back != Expected) std::abort();
  }
  return 0;
}
