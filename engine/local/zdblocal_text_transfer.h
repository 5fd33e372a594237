#pragma once
// The options of IMPORT TABLE and EXPORT TABLE as the statements hand them to the database manager,
// with the statements' defaults.

#include <cstdint>

#include "engine/foundation/zdbbase.h"
#include "engine/storage/zdbtext_import.h"

namespace zdb {

struct TZDBTextTransferOptions {
  int32_t Format = ZDB_TEXT_FORMAT_DELIMITED;
  int32_t Encoding = ZDB_TEXT_ENCODING_AUTO;
  // Character 0: none.
  Char DelimiterChar = u',';
  Char QuoteChar = u'"';
  String DateFormat = u"yyyy-mm-dd";
  String TimeFormat = u"hh:mm:ss.zzz";
  String AMText = u"AM";
  String PMText = u"PM";
  Char DecimalChar = u'.';
  String TrueText = u"TRUE";
  String FalseText = u"FALSE";
  // Import: the first line names the columns; export: write such a line.
  bool Headers = false;
  // -1: no limit.
  int32_t MaxRows = -1;
};

}  // namespace zdb
