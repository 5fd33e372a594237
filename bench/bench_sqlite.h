#pragma once
// Shared by the benchmarks that measure beside SQLite: the peer's file made and filled one way.
#ifdef ZDB_HAVE_SQLITE

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace zdbbench {

// A new SQLite file at Path (an earlier one is removed) with 4 KB pages, journal off, synchronous off
// and exclusive locking; Schema runs in it, then Rows rows go in through the prepared Insert in one
// transaction, BindRow(Statement, I) binding the values of row I.
template <class Bind>
sqlite3* NewPeerSqlite(const std::string& Path, const std::string& Schema, const char* Insert, int32_t Rows,
                       Bind&& BindRow) {
  std::filesystem::remove(Path);
  sqlite3* db = nullptr;
  sqlite3_open(Path.c_str(), &db);
  const std::string setUp =
      "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;" +
      Schema;
  sqlite3_exec(db, setUp.c_str(), nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, Insert, -1, &insert, nullptr);
  for (int32_t i = 0; i < Rows; ++i) {
    BindRow(insert, i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

}  // namespace zdbbench

#endif
