// Catalog containers: finding an object by name among 4096, loading a container of 4096 objects that
// already holds them (matching by ID), and ordering 1000 objects by their dependencies; compiling
// (parsing and validating) a 10-table join against a catalog of 500 tables, beside SQLite preparing the
// same query against the same 500 tables when it is available.
// Peers doing the same work with a textbook structure: a hash map of upper-cased names, a parse of the
// same bytes into plain records matched through a hash map of IDs, and Kahn's topological sort over
// the same graph. The containers scan linearly by design (they are small and keep their order).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <queue>
#include <unordered_map>
#include <vector>

#include "bench/bench_report.h"
#include "engine/catalog/zdbcatalog_expr.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_objects.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/catalog/zdbconfig_selection.h"
#include "engine/foundation/zdbstartup.h"
#include "engine/foundation/zdbstring_compare.h"
#include "engine/foundation/zdbstring_convert.h"

#ifdef ZDB_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace zdb;

// Times catalog and configuration objects against plain structures that do comparable work. The
// setup structs fill a configuration or catalog before the timed loop, and most peers take their
// names, IDs, references or bytes from the same setup, so both sides handle the same data. The
// small classes here derive from the engine's base classes to give the benchmarks items, a
// container and a secured object. Items form a graph through their References lists, which the
// engine reaches through virtual calls and the peer reads directly. Loading benchmarks save once,
// then rewind and read the same stream in each iteration.
class TBenchItem : public TZDBConfigObject {
 public:
  explicit TBenchItem(TZDBConfig* Config) : TZDBConfigObject(Config), References(Config) { References.SetParent(this); }
  String GetTypeName() const override { return u"item"; }
  // Asks from the other side: the item does not list what it refers to but hands itself to its
  // container as the object referred to. An item without a parent has nobody to ask.
  void BuildDependencies() override {
    if (GetParent() != nullptr) GetParent()->CheckReference(this);
  }
  // Answers from the References list, so what BuildGraph adds there is all that the dependency
  // search can find.
  void CheckReference(TZDBConfigObject* Referenced) override { References.CheckReference(Referenced); }
  TZDBSelectedConfigObjects References;
};

class TBenchItems : public TZDBConfigObjects {
 public:
  explicit TBenchItems(TZDBConfig* Config) : TZDBConfigObjects(Config) {}
  // Every object the container creates for itself is a TBenchItem, like those Setup adds, which
  // the static_casts in BuildGraph and the topological sort rely on.
  std::unique_ptr<TZDBConfigObject> CreateObject() override { return std::make_unique<TBenchItem>(FConfig); }
};

// Config is declared first because Items is built with its address. Members are destroyed in
// reverse order, so Config also outlives the container.
struct Setup {
  TZDBConfig Config;
  TBenchItems Items{&Config};
  std::vector<String> Names;
  explicit Setup(int32_t Count) {
    StartupFoundation();
    Items.SetParent(&Config);
    for (int32_t i = 0; i < Count; ++i) {
      auto item = std::make_unique<TBenchItem>(&Config);
      // Names keeps the order of creation, so position n in it belongs to object n of the
      // container. The hash peer relies on this when it stores n as its value.
      Names.push_back(u"Object" + IntToText(i));
      item->SetName(Names.back());
      Items.AddOwned(std::move(item));
    }
  }
};

void BM_CatalogFindByName(benchmark::State& state) {
  Setup setup(4096);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.Items.FindByName(setup.Names[i], false));
    // 977 is odd and so shares no factor with 4096: all names are asked for once before one
    // repeats. The positions jump about (0, 977, 1954, 2931, 3908, 789), so the time averages
    // early and late places in a linear scan.
    i = (i + 977) % setup.Names.size();
  }
}

void BM_PeerFindByNameHash(benchmark::State& state) {
  Setup setup(4096);
  std::unordered_map<String, int32_t> index;
  // Building the map is left out of the timing; only lookups are compared.
  for (size_t n = 0; n < setup.Names.size(); ++n) index.emplace(UpperTextLatin1(setup.Names[n]), static_cast<int32_t>(n));
  size_t i = 0;
  for (auto _ : state) {
    // Folding the asked name to upper case stays inside the loop, since a lookup that ignores case
    // has to pay for it each time.
    benchmark::DoNotOptimize(index.find(UpperTextLatin1(setup.Names[i])));
    i = (i + 977) % setup.Names.size();
  }
}

// The container loads what it has itself saved, so each ID in the stream belongs to an object
// already present and the matching path is what gets timed.
void BM_CatalogLoadMatching(benchmark::State& state) {
  Setup setup(4096);
  TZDBMemoryStream stream(csUnicode);
  setup.Items.Save(stream, false);
  for (auto _ : state) {
    // Without going back to the start, the second iteration would begin reading where the first
    // one ended.
    stream.SetPosition(0);
    setup.Items.Load(stream);
  }
}

struct PeerRecord {
  int32_t ID;
  String Name, Description;
  bool Hidden, ReadOnly;
};

void BM_PeerLoadMatching(benchmark::State& state) {
  Setup setup(4096);
  TZDBMemoryStream stream(csUnicode);
  setup.Items.Save(stream, false);
  std::vector<PeerRecord> records(4096);
  std::unordered_map<int32_t, size_t> byID;
  for (size_t n = 0; n < records.size(); ++n) {
    // The records take their IDs from the engine's objects, so they match those in the saved
    // stream.
    records[n].ID = setup.Items.GetObject(static_cast<int32_t>(n))->GetID();
    byID[records[n].ID] = n;
  }
  for (auto _ : state) {
    stream.SetPosition(0);
    const int32_t count = stream.ReadInteger();
    if (count < 0 || count * 6 > stream.GetAvailable()) state.SkipWithError("bad count");
    for (int32_t j = 0; j < count; ++j) {
      const int32_t id = stream.ReadInteger();
      // at() throws on an unknown ID instead of adding an entry. Here it finds them all, as stream
      // and map come from the same items.
      PeerRecord& record = records[byID.at(id)];
      // The reads must follow the order in which the container saved the fields, because the
      // stream holds them one after another.
      stream.ReadString(record.Name);
      stream.ReadString(record.Description);
      record.Hidden = stream.ReadBoolean();
      record.ReadOnly = stream.ReadBoolean();
    }
    benchmark::DoNotOptimize(records.data());
  }
}

// 1000 objects; object i refers to objects i-1 and i/2 (a view over a table and a join partner), with
// IDs given in reverse so that the order has to be worked out.
void BuildGraph(Setup& setup) {
  const int32_t count = setup.Items.GetCount();
  // With 1000 objects, object 0 gets ID 1000 and object 999 gets ID 1. Each object refers to the
  // one before it, so the only valid order is by falling ID, the exact reverse of a sort by ID.
  for (int32_t i = 0; i < count; ++i) setup.Items.GetObject(i)->SetID(count - i);
  for (int32_t i = 1; i < count; ++i) {
    auto* item = static_cast<TBenchItem*>(setup.Items.GetObject(i));
    item->References.Add(setup.Items.GetObject(i - 1));
    // For objects 1 and 2 both references would be the same object, so the second is left out.
    // Object 5 refers to 4 and 2.
    if (i / 2 != i - 1) item->References.Add(setup.Items.GetObject(i / 2));
  }
}

void BM_CatalogDependencyOrder(benchmark::State& state) {
  Setup setup(1000);
  BuildGraph(setup);
  TZDBSelectedConfigObjects selection(&setup.Config);
  for (auto _ : state) {
    selection.Clear();
    for (TZDBConfigObject* item : setup.Items.GetObjects()) {
      // The items live on between iterations, so the order and dependencies found last time are
      // wiped; otherwise later iterations would start from a finished result.
      item->SetDependencyOrder(0);
      item->ClearDependencies();
      selection.Add(item);
    }
    // Puts the selection into its worst starting order, with object 999 first. The order numbers
    // have to be set before the last sort, which goes by them.
    selection.SortByID();
    selection.SetDependencyOrder();
    selection.SortByDependencyOrder();
    benchmark::DoNotOptimize(selection.GetObject(0));
  }
}

void BM_PeerTopologicalSort(benchmark::State& state) {
  Setup setup(1000);
  BuildGraph(setup);
  const int32_t count = setup.Items.GetCount();
  for (auto _ : state) {
    // The same work: find who depends on whom from the reference lists, then order.
    std::unordered_map<const TZDBConfigObject*, int32_t> index;
    // References are stored as pointers, so this map turns each one into a position for the
    // vectors below.
    for (int32_t i = 0; i < count; ++i) index[setup.Items.GetObject(i)] = i;
    std::vector<std::vector<int32_t>> dependents(static_cast<size_t>(count));
    std::vector<int32_t> pending(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) {
      auto* item = static_cast<TBenchItem*>(setup.Items.GetObject(i));
      for (TZDBConfigObject* referenced : item->References.GetObjects()) {
        // The edge is stored backwards, from the referenced object to the one that needs it, while
        // pending counts how many references of i are not yet placed.
        dependents[static_cast<size_t>(index[referenced])].push_back(i);
        ++pending[static_cast<size_t>(i)];
      }
    }
    // The greater comparison makes this a smallest-first queue on the ID, which settles ties
    // between objects that are ready together.
    std::priority_queue<std::pair<int32_t, int32_t>, std::vector<std::pair<int32_t, int32_t>>, std::greater<>> ready;
    for (int32_t i = 0; i < count; ++i)
      if (pending[static_cast<size_t>(i)] == 0) ready.emplace(setup.Items.GetObject(i)->GetID(), i);
    std::vector<int32_t> order;
    // Placing an object lowers the count of those that depend on it, and an object enters the
    // queue when its count reaches 0. Objects in a cycle would never get there, but here every
    // reference points to a lower position.
    while (!ready.empty()) {
      const int32_t i = ready.top().second;
      ready.pop();
      order.push_back(i);
      for (int32_t d : dependents[static_cast<size_t>(i)])
        if (--pending[static_cast<size_t>(d)] == 0) ready.emplace(setup.Items.GetObject(d)->GetID(), d);
    }
    benchmark::DoNotOptimize(order.data());
  }
}

// A configuration with 4096 users (each granted a role) saved and loaded whole.
struct ConfigSetup {
  TZDBConfig Config;
  ConfigSetup() {
    StartupFoundation();
    auto role = std::make_unique<TZDBRole>(&Config);
    role->SetName(u"Staff");
    // AddOwned takes the role over and returns a plain pointer to it, which stays usable for the
    // grants while Config lives.
    TZDBRole* staff = Config.GetRoles().AddOwned(std::move(role));
    // Starts at the present count, so users the configuration already holds are part of the 4096.
    for (int32_t i = Config.GetUsers().GetCount(); i < 4096; ++i) {
      auto user = std::make_unique<TZDBUser>(&Config);
      user->SetName(u"User" + IntToText(i));
      user->SetPassword(u"password" + IntToText(i));
      user->SetLockSlot(i + 1);
      user->GrantRole(Config.GetSystemUser(), staff);
      Config.GetUsers().AddOwned(std::move(user));
    }
  }
};

void BM_CatalogConfigSave(benchmark::State& state) {
  ConfigSetup setup;
  for (auto _ : state) {
    // A new stream in each iteration means that the growth of its buffer is timed, here and in the
    // peer.
    TZDBMemoryStream stream(csUnicode);
    setup.Config.Save(stream, false);
    benchmark::DoNotOptimize(stream.GetSize());
  }
}

void BM_CatalogConfigLoad(benchmark::State& state) {
  ConfigSetup setup;
  TZDBMemoryStream stream(csUnicode);
  setup.Config.Save(stream, false);
  for (auto _ : state) {
    stream.SetPosition(0);
    // Loads into the configuration that produced the stream, so its users and role are already
    // there each time.
    setup.Config.Load(stream);
  }
}

// The same users as plain records, written and parsed with the same stream primitives.
struct PeerUser {
  int32_t ID = 0, LockSlot = 0, MaxSessions = 4096, RoleID = 0;
  String Name, Description, Attributes, Password, GrantedBy;
  int64_t Changed = 0;
  bool Disabled = false;
};

std::vector<PeerUser> PeerUsers() {
  std::vector<PeerUser> users(4096);
  for (int32_t i = 0; i < 4096; ++i) {
    users[static_cast<size_t>(i)].ID = i + 100;
    users[static_cast<size_t>(i)].Name = u"User" + IntToText(i);
    users[static_cast<size_t>(i)].Password = u"password" + IntToText(i);
    users[static_cast<size_t>(i)].GrantedBy = u"System";
  }
  return users;
}

// The order of the fields is an agreement with BM_PeerConfigLoad, which reads them back one by
// one. A field added, dropped or moved here has to change there too.
void WritePeer(TZDBMemoryStream& stream, const std::vector<PeerUser>& users) {
  stream.WriteInteger(static_cast<int32_t>(users.size()));
  for (const PeerUser& u : users) {
    stream.WriteInteger(u.ID);
    stream.WriteString(u.Name);
    stream.WriteString(u.Description);
    stream.WriteBoolean(false);
    stream.WriteBoolean(false);
    stream.WriteString(u.Attributes);
    stream.WriteString(u.Password);
    stream.WriteLargeInt(u.Changed);
    stream.WriteBoolean(u.Disabled);
    stream.WriteInteger(u.LockSlot);
    stream.WriteInteger(u.MaxSessions);
    // From here on come the values of the user's single role grant: a count of 1, an ID, two
    // flags, the role's ID and who granted it.
    stream.WriteInteger(1);
    stream.WriteInteger(u.ID + 5000);
    stream.WriteBoolean(false);
    stream.WriteBoolean(false);
    stream.WriteInteger(u.RoleID);
    stream.WriteString(u.GrantedBy);
  }
}

void BM_PeerConfigSave(benchmark::State& state) {
  const std::vector<PeerUser> users = PeerUsers();
  for (auto _ : state) {
    TZDBMemoryStream stream(csUnicode);
    WritePeer(stream, users);
    benchmark::DoNotOptimize(stream.GetSize());
  }
}

void BM_PeerConfigLoad(benchmark::State& state) {
  std::vector<PeerUser> users = PeerUsers();
  TZDBMemoryStream stream(csUnicode);
  WritePeer(stream, users);
  for (auto _ : state) {
    stream.SetPosition(0);
    const int32_t count = stream.ReadInteger();
    // The vector already has this size, so the records stay in place and are overwritten, as the
    // engine loads over its existing objects.
    users.resize(static_cast<size_t>(count));
    for (PeerUser& u : users) {
      u.ID = stream.ReadInteger();
      stream.ReadString(u.Name);
      stream.ReadString(u.Description);
      // Values the record does not keep must still be read, or all later fields would be taken
      // from the wrong place.
      stream.ReadBoolean();
      stream.ReadBoolean();
      stream.ReadString(u.Attributes);
      stream.ReadString(u.Password);
      u.Changed = stream.ReadLargeInt();
      u.Disabled = stream.ReadBoolean();
      u.LockSlot = stream.ReadInteger();
      u.MaxSessions = stream.ReadInteger();
      stream.ReadInteger();
      stream.ReadInteger();
      stream.ReadBoolean();
      stream.ReadBoolean();
      u.RoleID = stream.ReadInteger();
      stream.ReadString(u.GrantedBy);
    }
    benchmark::DoNotOptimize(users.data());
  }
}

// An object with 1000 privilege entries over 100 users and 20 roles; the effective set of one user who
// holds 5 roles, computed afresh each time.
class TBenchSecured : public TZDBPrivilegedConfigObject {
 public:
  using TZDBPrivilegedConfigObject::TZDBPrivilegedConfigObject;
};

struct PrivilegeSetup {
  TZDBConfig Config;
  TBenchSecured Object{&Config};
  TZDBUser* Subject = nullptr;
  // Holds the 20 roles first and then the 100 users, 120 in all, so user 50, the subject, stands
  // at position 70.
  std::vector<TZDBAuthorization*> Grantees;
  PrivilegeSetup() {
    StartupFoundation();
    std::vector<TZDBRole*> roles;
    for (int32_t i = 0; i < 20; ++i) {
      auto role = std::make_unique<TZDBRole>(&Config);
      role->SetName(u"Role" + IntToText(i));
      roles.push_back(Config.GetRoles().AddOwned(std::move(role)));
      Grantees.push_back(roles.back());
    }
    for (int32_t i = 0; i < 100; ++i) {
      auto user = std::make_unique<TZDBUser>(&Config);
      user->SetName(u"User" + IntToText(i));
      TZDBUser* added = Config.GetUsers().AddOwned(std::move(user));
      Grantees.push_back(added);
      if (i == 50) Subject = added;
    }
    // Gives the subject roles 0, 3, 6, 9 and 12.
    for (int32_t r = 0; r < 5; ++r) Subject->GrantRole(Config.GetSystemUser(), roles[static_cast<size_t>(r * 3)]);
    // Grantees repeat every 120 entries and privilege numbers every 11, so a pair would first
    // recur after 1320 entries and all 1000 differ. The subject gets eight direct entries, at i =
    // 70, 190 and so on up to 910; the first has number 70 % 11 = 4.
    for (int32_t i = 0; i < 1000; ++i)
      Object.GrantPrivilege(Config.GetSystemUser(), Grantees[static_cast<size_t>(i % Grantees.size())], i % 11);
  }
};

void BM_CatalogEffectivePrivileges(benchmark::State& state) {
  PrivilegeSetup setup;
  for (auto _ : state) {
    // Drops the result of the previous iteration, so that the set is worked out again and not just
    // handed back.
    setup.Object.ClearEffectivePrivileges();
    benchmark::DoNotOptimize(setup.Object.GetEffectivePrivileges(setup.Subject));
  }
}

void BM_PeerEffectivePrivileges(benchmark::State& state) {
  PrivilegeSetup setup;
  // The peer keeps the entries as (grantee, number) pairs and the user's roles in a hash set.
  std::vector<std::pair<const TZDBAuthorization*, int32_t>> entries;
  // Copying the entries into a flat list happens before the timing, since the engine's object also
  // has its entries ready.
  for (int32_t i = 0; i < setup.Object.GetPrivileges().GetCount(); ++i) {
    TZDBPrivilege* entry = setup.Object.GetPrivileges().GetPrivilege(i);
    entries.emplace_back(entry->GetGrantedTo(), entry->GetNumber());
  }
  for (auto _ : state) {
    // Used as a set of the user and the user's roles; the bool values are never read. It is
    // rebuilt in each iteration because gathering the roles is part of the question.
    std::unordered_map<const TZDBAuthorization*, bool> mine;
    mine[setup.Subject] = true;
    for (int32_t r = 0; r < setup.Subject->GetUserRoles().GetCount(); ++r)
      mine[setup.Subject->GetUserRoles().GetUserRole(r)->GetRole()] = true;
    int32_t set = 0;
    // Every entry granted to the user or to one of the roles adds its bit, so number 4 contributes
    // 16. Numbers run from 0 to 10 and fit the 32-bit mask, and an entry met twice changes
    // nothing.
    for (const auto& [grantee, number] : entries)
      if (mine.count(grantee) != 0) set |= 1 << number;
    benchmark::DoNotOptimize(set);
  }
}

// A catalog of Count tables, each with five columns and a primary key.
struct CatalogSetup {
  TZDBConfig Config;
  TZDBCatalog Catalog{&Config};
  std::vector<String> Names;
  explicit CatalogSetup(int32_t Count) {
    StartupFoundation();
    TZDBSchema& schema = *Catalog.GetDefaultSchema();
    for (int32_t i = 0; i < Count; ++i) {
      Names.push_back(u"Table" + IntToText(i));
      auto created = schema.GetTables().GetNewObject(Config.GetSystemUser());
      created->SetName(Names.back());
      // The table is handed over before it gets its columns, and the pointer that comes back is
      // used to finish it in place.
      auto* table = static_cast<TZDBBaseTable*>(schema.GetTables().AddOwned(std::move(created)));
      for (int32_t c = 0; c < 5; ++c) table->GetColumns().AddColumn(u"Column" + IntToText(c), DataTypeInteger);
      table->CheckForPrimaryKeyConstraint();
    }
  }
};

void BM_CatalogFindVirtualTable(benchmark::State& state) {
  CatalogSetup setup(4096);
  TZDBSchema* schema = setup.Catalog.GetDefaultSchema();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.Catalog.FindVirtualTable(schema, setup.Names[i], nullptr, false, true));
    i = (i + 977) % setup.Names.size();
  }
}

// The map knows only names in one schema, so this lookup does less than the engine's. The list in
// main therefore marks the pair as a bound.
void BM_PeerFindVirtualTableHash(benchmark::State& state) {
  CatalogSetup setup(4096);
  std::unordered_map<String, TZDBConfigObject*> index;
  for (TZDBConfigObject* table : setup.Catalog.GetDefaultSchema()->GetTables().GetObjects())
    index.emplace(UpperTextLatin1(table->GetName()), table);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.find(UpperTextLatin1(setup.Names[i])));
    i = (i + 977) % setup.Names.size();
  }
}

// Saving and loading the whole catalog have no peer in this program, so their times appear only in
// the console table.
void BM_CatalogRootSave500(benchmark::State& state) {
  CatalogSetup setup(500);
  for (auto _ : state) {
    TZDBMemoryStream stream(csUnicode);
    setup.Catalog.Save(stream, false);
    benchmark::DoNotOptimize(stream.GetSize());
  }
}

void BM_CatalogRootLoad500(benchmark::State& state) {
  CatalogSetup setup(500);
  TZDBMemoryStream stream(csUnicode);
  setup.Catalog.Save(stream, false);
  for (auto _ : state) {
    stream.SetPosition(0);
    setup.Catalog.Load(stream);
  }
}

// SELECT over ten of the 500 tables (every 50th), joined on their first column, with a condition and
// an order over columns of several of them.
std::string TenTableJoin() {
  std::string text = "SELECT T0.Column1, T3.Column2, T9.Column4 FROM Table0 T0";
  for (int i = 1; i < 10; ++i) {
    const std::string alias = "T" + std::to_string(i);
    // Joins each table to the one before it. For i = 3 this adds INNER JOIN Table150 T3 ON
    // T3.Column0 = T2.Column0. The same text goes to both engines, so it has to stay valid SQL for
    // both.
    text += " INNER JOIN Table" + std::to_string(i * 50) + " " + alias + " ON " + alias + ".Column0 = T" +
            std::to_string(i - 1) + ".Column0";
  }
  return text + " WHERE T2.Column3 > 10 AND T5.Column1 < T7.Column2 ORDER BY T0.Column1, T9.Column4";
}

void BM_CatalogCompileTenTableJoin(benchmark::State& state) {
  CatalogSetup setup(500);
  TZDBCatalogStatement query(nullptr);
  query.SetCatalog(&setup.Catalog);
  query.SetExpression(FromUtf8(TenTableJoin()));
  for (auto _ : state) {
    // The statement is put back to its uncompiled state first, so that each iteration parses and
    // validates the full text.
    query.Decompile();
    query.Compile();
    benchmark::DoNotOptimize(query.GetTokens());
  }
  // Checked once after the loop: without tokens the join was refused, and the time would describe
  // a failure and not a compilation.
  if (query.GetTokens() == nullptr) state.SkipWithError("the join did not compile");
}

#ifdef ZDB_HAVE_SQLITE
void BM_PeerSqlitePrepareTenTableJoin(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  for (int i = 0; i < 500; ++i) {
    // Uses the table and column names of CatalogSetup, with the key on Column0, so that the shared
    // query finds the same ten tables.
    const std::string create = "CREATE TABLE Table" + std::to_string(i) +
                               " (Column0 INTEGER PRIMARY KEY, Column1 INTEGER, Column2 INTEGER, Column3 INTEGER, "
                               "Column4 INTEGER)";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  }
  const std::string text = TenTableJoin();
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      // SkipWithError does not leave the loop by itself, hence the break. After a failed prepare
      // the statement is null, so there is nothing to finalize.
      state.SkipWithError("SQLite refused the join");
      break;
    }
    // Releasing the statement is part of the timed work. It also has to happen before
    // sqlite3_close, which refuses to close while statements are open.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}
// Registered only when SQLite is built in. Without it the last pair in main finds no peer run and
// prints no line.
BENCHMARK(BM_PeerSqlitePrepareTenTableJoin)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_CatalogCompileTenTableJoin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogFindVirtualTable);
BENCHMARK(BM_PeerFindVirtualTableHash);
BENCHMARK(BM_CatalogRootSave500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogRootLoad500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogConfigSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerConfigSave)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogConfigLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerConfigLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogEffectivePrivileges);
BENCHMARK(BM_PeerEffectivePrivileges);
BENCHMARK(BM_CatalogFindByName);
BENCHMARK(BM_PeerFindByNameHash);
BENCHMARK(BM_CatalogLoadMatching);
BENCHMARK(BM_PeerLoadMatching);
BENCHMARK(BM_CatalogDependencyOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerTopologicalSort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs before any benchmark. The setup structs call it too, but only in their constructor
  // bodies, when their Config member already exists.
  StartupFoundation();
  return zdbbench::RunWithRatios(
      argc, argv,
      {{"FindByName among 4096 vs hash map", "BM_CatalogFindByName", "BM_PeerFindByNameHash"},
       {"Load 4096 matching IDs vs plain parse", "BM_CatalogLoadMatching", "BM_PeerLoadMatching"},
       {"Dependency order 1000 vs Kahn", "BM_CatalogDependencyOrder", "BM_PeerTopologicalSort"},
       {"Configuration Save 4096 users vs records", "BM_CatalogConfigSave", "BM_PeerConfigSave"},
       {"Configuration Load 4096 users vs records", "BM_CatalogConfigLoad", "BM_PeerConfigLoad"},
       {"Effective privileges 1000 entries vs hash", "BM_CatalogEffectivePrivileges", "BM_PeerEffectivePrivileges"},
       {"FindVirtualTable among 4096 vs hash map", "BM_CatalogFindVirtualTable", "BM_PeerFindVirtualTableHash",
        true},
       {"Compile a 10-table join (500 tables) vs SQLite prepare", "BM_CatalogCompileTenTableJoin",
        "BM_PeerSqlitePrepareTenTableJoin"}});
}
