/*
 * Lays out the information tables that report on the server itself: its events, store files,
 * sessions, locks and buffers. Each BuildTable writes into the caller's definition, calling Start
 * first, then adding columns in their final order, then the indexes. That order matters because
 * indexes refer to columns by position, so a column must exist before it can be indexed. No state
 * is kept between calls.
 */
#include "engine/catalog/zdbconfig_server.h"

#include "engine/foundation/zdbtypes.h"

namespace zdb {

namespace {
// Position counts from 1, so 1 reads Columns[0] and 5 reads Columns[4]. It must lie between 1 and
// the number of columns already added, since nothing checks it here. The index takes the name of
// its column.
void AddIndex(TZDBInfoTableDef& Table, int32_t Position) {
  Table.Indexes.push_back({Table.Columns[static_cast<size_t>(Position - 1)].Name, Position});
}

// Backups and update files share their columns; only backups carry the catalog.
void BuildFileTable(int32_t CharacterSet, TZDBInfoTableDef& Table, bool Catalog) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Name", 255);
  Table.AddClob(u"Description", false);
  Table.AddVarChar(u"DatabaseName", 40);
  Table.AddVarChar(u"DatabasePath", 255);
  Table.AddColumn(u"CreatedOn", DataTypeTimestamp);
  Table.AddVarChar(u"CreatedBy", 40, false);
  Table.AddColumn(u"CompressionLevel", DataTypeInteger);
  Table.AddColumn(u"Size", DataTypeBigInt);
  // These two columns sit after position 5, so the index positions below hold for both tables:
  // twelve columns with the catalog, ten without.
  if (Catalog) {
    Table.AddColumn(u"IncludesCatalog", DataTypeBoolean);
    Table.AddDecimal(u"CatalogVersion", 2);
  }
  Table.AddColumn(u"NumTables", DataTypeInteger);
  Table.AddClob(u"Tables", false);
  AddIndex(Table, 1);
  // Position 5 is CreatedOn. A column inserted before it would silently move the index to a
  // neighbour.
  AddIndex(Table, 5);
}
}  // namespace

void TZDBLogEvents::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddVarChar(u"Category", 15);
  Table.AddVarChar(u"Function", 40);
  Table.AddColumn(u"ErrorCode", DataTypeInteger);
  Table.AddClob(u"Description", false);
  Table.AddColumn(u"LogTimeStamp", DataTypeTimestamp);
  Table.AddDecimal(u"Version", 2);
  Table.AddColumn(u"Build", DataTypeInteger);
  Table.AddVarChar(u"ProductType", 40);
  Table.AddVarChar(u"User", 40);
  Table.AddVarChar(u"Process", 40);
  Table.AddColumn(u"ThreadID", DataTypeInteger);
  Table.AddColumn(u"SessionID", DataTypeInteger);
  Table.AddVarChar(u"SessionName", 40);
  Table.AddClob(u"SessionDescription", false);
  Table.AddVarChar(u"IPAddress", 16);
  Table.AddColumn(u"Encrypted", DataTypeBoolean);
  // The positions stand for Category, Version, User and Process, each getting an index of its own.
  // Recount them whenever a column is added or moved among the first ten.
  for (int32_t position : {1, 6, 9, 10}) AddIndex(Table, position);
}

void TZDBBackups::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { BuildFileTable(CharacterSet, Table, true); }

void TZDBUpdates::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) { BuildFileTable(CharacterSet, Table, false); }

void TZDBServerSessions::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddColumn(u"ID", DataTypeInteger);
  Table.AddVarChar(u"Name", 40);
  Table.AddClob(u"Description", false);
  Table.AddColumn(u"Created", DataTypeTimestamp);
  Table.AddColumn(u"LastConnected", DataTypeTimestamp);
  Table.AddColumn(u"Connected", DataTypeBoolean);
  Table.AddColumn(u"Encrypted", DataTypeBoolean);
  Table.AddVarChar(u"IPAddress", 16);
  Table.AddVarChar(u"User", 40);
  Table.AddVarChar(u"Process", 40);
  // ID and Name get separate indexes, so a session can be looked up by either one alone.
  AddIndex(Table, 1);
  AddIndex(Table, 2);
}

void TZDBServerSessionLocks::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddColumn(u"SessionID", DataTypeInteger);
  Table.AddVarChar(u"SessionName", 40);
  Table.AddVarChar(u"DatabaseName", 40);
  Table.AddVarChar(u"ObjectName", 40);
  Table.AddVarChar(u"ObjectType", 15);
  Table.AddVarChar(u"LockType", 15);
  Table.AddColumn(u"Number", DataTypeInteger);
  Table.AddIndexes(1, 3);
}

void TZDBServerStatistics::BuildTable(int32_t CharacterSet, TZDBInfoTableDef& Table) {
  Table.Start(CharacterSet);
  Table.AddColumn(u"SessionID", DataTypeInteger);
  Table.AddVarChar(u"SessionName", 40);
  Table.AddVarChar(u"DatabaseName", 40);
  Table.AddVarChar(u"TableName", 40);
  Table.AddVarChar(u"BufferMgr", 40);
  Table.AddColumn(u"MaxBufferSize", DataTypeInteger);
  Table.AddColumn(u"CurrentBufferSize", DataTypeInteger);
  Table.AddColumn(u"Hits", DataTypeBigInt);
  Table.AddColumn(u"Misses", DataTypeBigInt);
  Table.AddDecimal(u"HitRatio", 2);
  Table.AddColumn(u"Reads", DataTypeBigInt);
  Table.AddColumn(u"BytesRead", DataTypeBigInt);
  Table.AddColumn(u"Writes", DataTypeBigInt);
  Table.AddColumn(u"BytesWritten", DataTypeBigInt);
  Table.AddIndexes(1, 4);
}

}  // namespace zdb
