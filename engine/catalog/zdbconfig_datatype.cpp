/*
 * Asks for a data type's physical size and lays out the information tables that list data types
 * and collations.
 */
#include "engine/catalog/zdbconfig_datatype.h"

#include "engine/foundation/zdbtypes.h"

namespace zdb {

int32_t TZDBDataType::GetBinarySize() const {
  // The size depends on the configuration's character set; the length is passed as 0.
  return DataTypePhysicalSize(GetConfigCharacterSet(), FDataType, 0);
}

void TZDBDataTypes::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40, true);
  Table.AddClob(u"Description", false);
  Table.AddColumn(u"BinarySize", DataTypeInteger);
  Table.AddIndexes(1, 1);
}

void TZDBCollations::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 40, true);
  Table.AddClob(u"Description", false);
  Table.AddIndexes(1, 1);
}

}  // namespace zdb
