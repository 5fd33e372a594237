// The loaders of the Information schema's tables: each writes one row per catalog object that the
// effective user may see, column by column in the order the list class's BuildTable defines (column 1
// is the first after __RowID). A column a loader passes over stays NULL.
//
// Visibility: an administrator (the System user or a holder of the Administrators role) sees every
// object; anyone else the tables, views and routines on which they hold Select or Execute, and the
// parts of those (columns, constraints, indexes, triggers, parameters, privileges, dependencies).
// Privilege rows of a non-administrator are only those granted to the user or to a role the user
// holds. Definitions and CREATE/DROP texts of views and routines are shown to administrators and the
// objects' owners only.

#include "engine/local/zdblocal_information.h"

#include "engine/catalog/zdbcatalog_basetable.h"
#include "engine/catalog/zdbcatalog_column.h"
#include "engine/catalog/zdbcatalog_constraint.h"
#include "engine/catalog/zdbcatalog_index.h"
#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbcatalog_routine.h"
#include "engine/catalog/zdbcatalog_schema.h"
#include "engine/catalog/zdbcatalog_tablesql.h"
#include "engine/catalog/zdbcatalog_trigger.h"
#include "engine/catalog/zdbcatalog_view.h"
#include "engine/catalog/zdbconfig_privilege.h"
#include "engine/catalog/zdbconfig_user.h"
#include "engine/catalog/zdbmodule_api.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/foundation/zdbtypes.h"
#include "engine/foundation/zdbvalue.h"
#include "engine/local/zdblocal_database.h"
#include "engine/local/zdblocal_session.h"
#include "engine/local/zdblocal_system_tables.h"

namespace zdb {

namespace {

// Fills the Information tables from the live catalog. Each loader takes the running load out of
// its opaque Context, walks a collection of the Default schema, drops what the effective user may
// not see and posts one row per remaining object. Rows are written by position: a value or a Skip
// moves on to the next column, so every branch of a loader has to cover the same number of columns
// or the later values land in the wrong ones. InformationTables pairs the loaders with the list
// classes whose column order they follow.
TZDBLocalDatabaseManager& Database(TZDBSystemTableLoad& Load) {
  return static_cast<TZDBLocalDatabaseManager&>(Load.GetDatabase());
}

// The loaders start from this schema and no other, so objects kept elsewhere in the catalog do not
// appear in their rows. The pointer is dereferenced without a test: the catalog must have its
// Default schema before any loader runs.
TZDBSchema& DefaultSchema(TZDBSystemTableLoad& Load) { return *Database(Load).GetCatalogObject().GetDefaultSchema(); }

// "foreign key constraint" -> "Foreign Key Constraint".
String KindName(StringView TypeName) { return CapitalizeWords(TypeName); }

// Fixes the flags for the CREATE text so that the loaders word it alike. LoadSchemaObjects is the
// exception and calls GetCreateSQL itself, because its first flag depends on the object.
String CreateSQL(TZDBConfigObject& Object) { return Object.GetCreateSQL(true, false, false); }
String DropSQL(TZDBConfigObject& Object) { return Object.GetDropSQL(true, false); }

// The effective user is an administrator or the object's owner.
bool OwnerOrAdministrator(TZDBSystemTableLoad& Load, TZDBPrivilegedConfigObject& Object) {
  // The null test matters: without it, an object with no owner would match a load with no
  // effective user, and its texts would be shown. Ownership is compared by object identity, not by
  // name.
  return Load.GetAdministrator() || (Load.GetEffectiveUser() != nullptr && Object.GetOwner() == Load.GetEffectiveUser());
}

// The visible base tables of the Default schema, their dynamic privileges built first.
template <class TVisit>
void ForEachVisibleTable(TZDBSystemTableLoad& Load, TVisit&& Visit) {
  TZDBBaseTables& tables = DefaultSchema(Load).GetTables();
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    TZDBBaseTable& table = *tables.GetBaseTable(i);
    // This has to come before Visible, which judges the table by its privileges. In the other
    // order a table could be tested while its dynamic privileges are still missing.
    table.CheckDynamicCreation();
    if (Load.Visible(table)) Visit(table);
  }
}

// Takes the container as an argument so that stored and temporary views share one walk. With
// DynamicPrivileges set, a view's dynamic privileges are built just before its visibility is
// tested; otherwise the test uses the privileges the view already has.
template <class TVisit>
void ForEachVisibleView(TZDBSystemTableLoad& Load, TZDBViews& Views, bool DynamicPrivileges, TVisit&& Visit) {
  for (int32_t i = 0; i < Views.GetCount(); ++i) {
    TZDBView& view = *Views.GetView(i);
    if (DynamicPrivileges) view.CheckDynamicCreation();
    if (Load.Visible(view)) Visit(view);
  }
}

// Procedures and functions share this walk through their common container type. It has no step
// that builds dynamic privileges, unlike the walks over tables and views.
template <class TVisit>
void ForEachVisibleRoutine(TZDBSystemTableLoad& Load, TZDBRoutineContainer& Routines, TVisit&& Visit) {
  for (int32_t i = 0; i < Routines.GetCount(); ++i) {
    TZDBRoutine& routine = *Routines.GetRoutine(i);
    if (Load.Visible(routine)) Visit(routine);
  }
}


// Writes one row for each entry in Object's dependency list, Object's four columns first and the
// entry's four after them. The list is brought up to date before it is read. The caller must have
// settled that Object itself may be shown, since only the other end is tested here. An object
// without dependencies adds no row.
void LoadObjectDependencies(TZDBSystemTableLoad& Load, TZDBConfigObject& Object) {
  Object.UpdateDependencies();
  TZDBSelectedConfigObjects& dependencies = Object.GetDependencies();
  for (int32_t i = 0; i < dependencies.GetCount(); ++i) {
    TZDBConfigObject& dependent = *dependencies.GetObject(i);
    if (!Load.GetAdministrator()) {
      auto* privileged = dynamic_cast<TZDBPrivilegedConfigObject*>(&dependent);
      if (privileged != nullptr && !Load.Visible(*privileged)) continue;
    }
    TZDBSystemTableRow(Load)
        .Text(Object.GetParentName())
        .Text(KindName(Object.GetParentTypeName()))
        .Text(Object.GetName())
        .Text(KindName(Object.GetTypeName()))
        .Text(dependent.GetParentName())
        .Text(KindName(dependent.GetParentTypeName()))
        .Text(dependent.GetName())
        .Text(KindName(dependent.GetTypeName()))
        .Post();
  }
}

// The privileged object an entry of a snapshot belongs to: itself, or the nearest privileged object
// above it (null when there is none).
TZDBPrivilegedConfigObject* PrivilegedOwner(TZDBConfigObject* Object) {
  // The climb starts at Object itself, so a table or view is found in the first pass. An entry
  // that is not privileged but whose parent is gets its answer in the second pass, and the nearest
  // match wins over anything higher up.
  for (TZDBConfigObject* at = Object; at != nullptr; at = at->GetParent()) {
    if (auto* privileged = dynamic_cast<TZDBPrivilegedConfigObject*>(at)) return privileged;
  }
  return nullptr;
}

// The snapshot loaders need this because their lists mix whole objects with parts of objects, and
// a part has no privileges of its own to test. It is judged by the object it belongs to. An entry
// with no privileged object above it is shown to everyone.
bool EntryVisible(TZDBSystemTableLoad& Load, TZDBConfigObject& Entry) {
  TZDBPrivilegedConfigObject* owner = PrivilegedOwner(&Entry);
  return owner == nullptr || Load.Visible(*owner);
}

// ---- the loaders -----------------------------------------------------------------------------------

void LoadSchemaObjects(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBSchemaObjects& objects = DefaultSchema(load).GetSchemaObjects();
  // A fresh snapshot: the one kept from an earlier build may predate the last change.
  objects.Clear();
  objects.Build();
  for (int32_t i = 0; i < objects.GetCount(); ++i) {
    TZDBConfigObject& object = *objects.GetObject(i);
    // The cast picks out the entries that carry privileges themselves. Their dynamic privileges
    // must exist before EntryVisible asks about them on the next line.
    if (auto* privileged = dynamic_cast<TZDBPrivilegedConfigObject*>(&object)) privileged->CheckDynamicCreation();
    if (!EntryVisible(load, object)) continue;
    // The CREATE text does not go through CreateSQL because its first flag varies here: false for
    // an object with mutual dependencies, true for the rest. The post-create and pre-drop texts
    // have columns of their own, so a script built from these rows has to take them in as well.
    TZDBSystemTableRow(load)
        .Text(object.GetParentName())
        .Text(KindName(object.GetParentTypeName()))
        .Text(object.GetName())
        .Text(KindName(object.GetTypeName()))
        .Text(object.GetCreateSQL(!object.GetHasMutualDependencies(), false, false))
        .Text(object.GetPostCreateSQL(), true)
        .Text(object.GetPreDropSQL(), true)
        .Text(DropSQL(object))
        .Post();
  }
}

// Reads the schema difference as it stands. Unlike LoadSchemaObjects it neither clears nor builds
// the list, so the table shows whatever the last comparison left there, and has no rows when the
// list is empty.
void LoadSchemaDifference(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBSchemaDifference& difference = DefaultSchema(load).GetSchemaDifference();
  for (int32_t i = 0; i < difference.GetCount(); ++i) {
    TZDBConfigObject& object = *difference.GetObject(i);
    if (!EntryVisible(load, object)) continue;
    TZDBSystemTableRow(load)
        .Text(object.GetParentName())
        .Text(KindName(object.GetParentTypeName()))
        .Text(object.GetName())
        .Text(KindName(object.GetTypeName()))
        .Text(object.GetAlterSQL())
        .Post();
  }
}

void LoadDependencies(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) {
    LoadObjectDependencies(load, table);
    TZDBColumns& columns = table.GetColumns();
    // Starts at 1 to pass over column 0, the hidden __RowID. The constraints and indexes below
    // have no such leading entry and start at 0.
    for (int32_t c = 1; c < columns.GetCount(); ++c) LoadObjectDependencies(load, *columns.GetColumn(c));
    TZDBConstraints& constraints = table.GetConstraints();
    for (int32_t c = 0; c < constraints.GetCount(); ++c) LoadObjectDependencies(load, *constraints.GetObject(c));
    TZDBIndexes& indexes = table.GetIndexes();
    for (int32_t x = 0; x < indexes.GetCount(); ++x) {
      TZDBIndex& index = *indexes.GetIndex(x);
      // Primary key, foreign key and unique indexes are left out because they belong to
      // constraints, and the loop above has already reported those. Only indexes that stand on
      // their own add rows here.
      if (index.GetIndexType() == itPlain || index.GetIndexType() == itText) LoadObjectDependencies(load, index);
    }
  });
  ForEachVisibleView(load, DefaultSchema(load).GetViews(), false, [&](TZDBView& view) {
    LoadObjectDependencies(load, view);
    TZDBColumns& columns = view.GetColumns();
    for (int32_t c = 1; c < columns.GetCount(); ++c) LoadObjectDependencies(load, *columns.GetColumn(c));
    TZDBIndexes& indexes = view.GetIndexes();
    // View indexes are taken without a test of their type, since a view has no constraint loop
    // here that could have reported them already.
    for (int32_t x = 0; x < indexes.GetCount(); ++x) LoadObjectDependencies(load, *indexes.GetIndex(x));
  });
  // The list holds pointers because an initializer list cannot hold references. Both containers
  // convert to their common base, so one loop body covers procedures first and then functions.
  for (TZDBRoutineContainer* routines : std::initializer_list<TZDBRoutineContainer*>{
           &DefaultSchema(load).GetProcedures(), &DefaultSchema(load).GetFunctions()}) {
    ForEachVisibleRoutine(load, *routines, [&](TZDBRoutine& routine) { LoadObjectDependencies(load, routine); });
  }
}

// The columns Tables and TemporaryTables share, up to MaxBlobBufferSize (Published and beyond are the
// caller's).
void TableRow(TZDBSystemTableRow& Row, TZDBBaseTable& Table, bool Temporary) {
  // Writes the leading columns but does not post, so that the caller can go on with the same row.
  // LoadTables adds its publishing columns and SQL texts, while LoadTemporaryTables posts at once.
  Row.Text(Table.GetName())
      .Text(Table.GetDescription(), true)
      .Text(Table.GetAttributes(), true)
      .Money(Table.GetUserVersion())
      .Boolean(Table.GetReadOnly())
      .Boolean(Table.GetEncrypted())
      .Integer(Table.GetRowsetRowSize())
      .Integer(Table.GetIndexPageSize())
      .Integer(Table.GetBlobBlockSize());
  // For temporary tables these two are left out altogether, not skipped, because a Skip would
  // still use up two columns. MaxRowBufferSize is therefore the 12th value written for Tables (9 +
  // 2 + 1) but the 10th for TemporaryTables.
  if (!Temporary) Row.Integer(Table.GetPublishBlockSize()).Integer(Table.GetPublishCompression());
  Row.Integer(Table.GetMaxRowBufferSize())
      .Integer(Table.GetMaxIndexBufferSize())
      .Integer(Table.GetMaxBlobBufferSize());
}

void LoadTables(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) {
    // The row is a named variable because the calls that fill it are spread over branches. Loaders
    // whose columns never vary chain everything on a temporary instead.
    TZDBSystemTableRow row(load);
    TableRow(row, table, false);
    row.Integer(table.GetMaxPublishBufferSize()).Boolean(table.GetIsPublished());
    if (table.GetIsPublished()) {
      row.TimeStamp(table.GetPublishedOn()).Text(table.GetPublishID());
    } else {
      // Stands in for the publishing time and ID of an unpublished table, which stay NULL. Both
      // branches move on by two columns, so the CREATE and DROP texts are the 19th and 20th values
      // either way.
      row.Skip(2);
    }
    row.Text(CreateSQL(table)).Text(DropSQL(table)).Post();
  });
}

// Walks the temporary tables directly, since ForEachVisibleTable covers only the base tables and
// could not apply the extra session test. The rows carry no publishing columns and no CREATE or
// DROP text.
void LoadTemporaryTables(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  TZDBTemporaryTables& tables = DefaultSchema(load).GetTemporaryTables();
  for (int32_t i = 0; i < tables.GetCount(); ++i) {
    TZDBBaseTable& table = *tables.GetBaseTable(i);
    // Internal tables (query results, maintenance copies) are the engine's, not the session's.
    if (!table.GetTemporaryForSession() || !load.Visible(table)) continue;
    TZDBSystemTableRow row(load);
    TableRow(row, table, true);
    row.Post();
  }
}

void LoadTablePrivileges(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) { PrivilegeRows(load, table); });
}

void LoadTableColumns(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) {
    TZDBColumns& columns = table.GetColumns();
    for (int32_t c = 0; c < columns.GetCount(); ++c) {
      TZDBColumn& column = *columns.GetColumn(c);
      // A hidden column is passed over, but the counter still moves on. The ordinal written below
      // is thus the real position in the column list, and a hidden column in the middle would
      // leave a gap: 1, 3 if column 2 were hidden.
      if (column.GetHidden()) continue;
      TZDBSystemTableRow row(load);
      row.Text(table.GetName()).Text(column.GetName()).Text(column.GetDescription(), true);
      TypeColumns(load, row, column.GetDataType(), column.GetSubType(), column.GetLength(), column.GetScale(),
                  column.GetCollation(), true);
      if (column.GetDataType() == DataTypeLargeObject) {
        row.Integer(column.GetBlobCompression());
      } else {
        row.Skip();
      }
      // Written negated: a required column gives False here, one that accepts NULL gives True.
      row.Boolean(!column.GetRequired());
      if (column.GetErrorCode() != 0) {
        row.Integer(column.GetErrorCode()).Text(column.GetErrorMessage(), true);
      } else {
        row.Skip(2);
      }
      // Generated, GeneratedWhen, GenerateExpr, Identity, IdentitySeed, IdentityIncrement, Computed,
      // ComputeExpr, DefaultExpr: the first kind that applies.
      if (column.GetGenerated() && column.GetGenerateExpr() != nullptr) {
        // Each branch must cover exactly nine columns: 3 written and 6 skipped here, 6 and 3 for
        // identity, 6 skipped, 2 written and 1 skipped for computed, 8 and 1 for a default, 9 for
        // none. One too few would put the ordinal into DefaultExpr and shift both SQL texts.
        row.Boolean(true).Text(u"Always").Text(column.GetGenerateExpr()->GetExpression()).Skip(6);
      } else if (column.GetIdentity()) {
        // An identity column is reported as generated too, so it fills Generated and GeneratedWhen
        // as well as its own three columns. Only GenerateExpr between them stays NULL, as its
        // values come from the seed and increment and not from an expression.
        row.Boolean(true)
            .Text(column.GetDefaultIdentity() ? u"By Default" : u"Always")
            .Skip()
            .Boolean(true)
            .Integer(column.GetSeedValue())
            .Integer(column.GetIncrementValue())
            .Skip(3);
      } else if (column.GetComputed() && column.GetComputeExpr() != nullptr) {
        // The test for a null expression guards this call. A column marked computed but without an
        // expression falls through to the later branches, and with no default either it gets nine
        // NULLs.
        row.Skip(6).Boolean(true).Text(column.GetComputeExpr()->GetExpression()).Skip();
      } else if (column.GetDefaulted() && column.GetDefaultExpr() != nullptr) {
        row.Skip(8).Text(column.GetDefaultExpr()->GetExpression());
      } else {
        row.Skip(9);
      }
      // The hidden __RowID is column 0, so that the first column of the table counts 1.
      row.Integer(c).Text(CreateSQL(column)).Text(DropSQL(column)).Post();
    }
  });
}

void LoadConstraints(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) {
    TZDBConstraints& constraints = table.GetConstraints();
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      // The container hands out its entries as base objects. The static_cast checks nothing at run
      // time and relies on this list holding constraints only.
      auto& constraint = *static_cast<TZDBConstraint*>(constraints.GetObject(i));
      if (constraint.GetHidden()) continue;
      TZDBSystemTableRow row(load);
      row.Text(table.GetName()).Text(constraint.GetName()).Text(constraint.GetDescription(), true);
      const int32_t type = constraint.GetConstraintType();
      // Writes exactly one column whether or not an index is there. Both callers count on that
      // when they work out how many columns remain to be skipped.
      auto enforcing = [&] {
        TZDBIndex* index = constraint.GetEnforcingIndex();
        if (index != nullptr) {
          row.Text(index->GetName());
        } else {
          row.Skip();
        }
      };
      // Type, enforcing index, target table, target constraint, update action, delete action and
      // check text make seven columns, and each case covers all of them: 1 + 1 + 5 for primary key
      // and unique, 1 + 1 + 2 + 2 + 1 for a foreign key, 1 + 5 + 1 for a check. A new constraint
      // type has to add up to seven as well.
      switch (type) {
        case ctPrimaryKey:
        case ctUnique:
          row.Text(type == ctPrimaryKey ? u"Primary Key" : u"Unique");
          enforcing();
          row.Skip(5);
          break;
        case ctForeignKey: {
          row.Text(u"Foreign Key");
          enforcing();
          TZDBBaseTable* target = constraint.GetTargetTable();
          TZDBConstraint* targetConstraint = constraint.GetTargetTableConstraint();
          // The target table and its constraint are tested separately, so a foreign key with one
          // or both of them unresolved still gets its row, with NULL where the name would be.
          if (target != nullptr) {
            row.Text(target->GetName());
          } else {
            row.Skip();
          }
          if (targetConstraint != nullptr) {
            row.Text(targetConstraint->GetName());
          } else {
            row.Skip();
          }
          row.Text(TZDBConstraint::GetCreateActionName(constraint.GetUpdateAction()))
              .Text(TZDBConstraint::GetCreateActionName(constraint.GetDeleteAction()))
              .Skip();
          break;
        }
        case ctCheck:
          row.Text(u"Check").Skip(5).Text(constraint.GetCheckText());
          break;
        default:
          row.Skip(7);
          break;
      }
      // A code of zero counts as no custom error, and then the code and the message both stay
      // NULL.
      if (constraint.GetErrorCode() != 0) {
        row.Integer(constraint.GetErrorCode()).Text(constraint.GetErrorMessage(), true);
      } else {
        row.Skip(2);
      }
      row.Text(CreateSQL(constraint)).Text(DropSQL(constraint)).Post();
    }
  });
}

void LoadConstraintColumns(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) {
    TZDBConstraints& constraints = table.GetConstraints();
    for (int32_t i = 0; i < constraints.GetCount(); ++i) {
      auto& constraint = *static_cast<TZDBConstraint*>(constraints.GetObject(i));
      // Check constraints are described by their text in LoadConstraints, not by columns, so they
      // add no rows here.
      if (constraint.GetHidden() || constraint.GetConstraintType() == ctCheck) continue;
      TZDBConstraintColumns* columns = constraint.GetConstraintColumns();
      if (columns == nullptr) continue;
      for (int32_t c = 0; c < columns->GetCount(); ++c) {
        // An entry without a resolved column still gets a row, with an empty name, so that the
        // positions of a constraint's columns run on without a gap. They count from 0.
        TZDBColumn* column = columns->GetConstraintColumn(c)->GetColumn();
        TZDBSystemTableRow(load)
            .Text(table.GetName())
            .Text(constraint.GetName())
            .Text(column != nullptr ? column->GetName() : String())
            .Integer(c)
            .Post();
      }
    }
  });
}

// Serves tables and views through their common base. For a view the row is short, with six
// columns: names, description, type and the two SQL texts. For a table four more sit between the
// type and the texts. View must therefore match the list class whose loader is calling.
void IndexRows(TZDBSystemTableLoad& Load, TZDBVirtualTable& Table, bool View) {
  TZDBIndexes& indexes = Table.GetIndexes();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    TZDBIndex& index = *indexes.GetIndex(i);
    if (index.GetHidden()) continue;
    TZDBSystemTableRow row(Load);
    row.Text(Table.GetName()).Text(index.GetName()).Text(index.GetDescription(), true);
    if (View) {
      row.Text(u"Index").Text(CreateSQL(index)).Text(DropSQL(index)).Post();
      continue;
    }
    // Fills the four columns after the type name for an index that a constraint owns: the
    // constraint's name, then three text index columns left alone. The cast is needed because
    // constraints are reached through a base table and not through the common base. If no
    // constraint has the ID, the name stays empty and the row is still written.
    auto ownerConstraint = [&] {
      String name;
      if (auto* table = dynamic_cast<TZDBBaseTable*>(&Table)) {
        if (TZDBConfigObject* owner = table->GetConstraints().FindByID(index.GetOwnerConstraintID(), false))
          name = owner->GetName();
      }
      row.Text(name, true).Skip(3);
    };
    switch (index.GetIndexType()) {
      case itPrimaryKey:
        row.Text(u"Primary Key");
        ownerConstraint();
        break;
      case itForeignKey:
        row.Text(u"Foreign Key");
        ownerConstraint();
        break;
      case itUnique:
        row.Text(u"Unique");
        ownerConstraint();
        break;
      case itText: {
        // A text index has no owner constraint, so that column is skipped and the other three are
        // filled: 1 + 1 + 1 + 1, the same four columns that ownerConstraint covers and the default
        // case skips.
        row.Text(u"Text Index").Skip().Integer(index.GetTextWordLength());
        TZDBColumn* filter = index.GetTextFilterTypeColumn();
        if (filter != nullptr) {
          row.Text(filter->GetName());
        } else {
          row.Skip();
        }
        TZDBWordGenerator* generator = index.GetWordGenerator();
        // Without a generator object at hand the index still knows the generator's name, so the
        // column can be filled from that.
        row.Text(generator != nullptr ? generator->GetName() : index.GetWordGeneratorName(), true);
        break;
      }
      default:
        row.Text(u"Index").Skip(4);
        break;
    }
    row.Text(CreateSQL(index)).Text(DropSQL(index)).Post();
  }
}

// Needs no View flag, unlike IndexRows, because table and view indexes give the same columns here.
void IndexColumnRows(TZDBSystemTableLoad& Load, TZDBVirtualTable& Table) {
  TZDBIndexes& indexes = Table.GetIndexes();
  for (int32_t i = 0; i < indexes.GetCount(); ++i) {
    TZDBIndex& index = *indexes.GetIndex(i);
    if (index.GetHidden()) continue;
    TZDBIndexColumns& columns = index.GetColumns();
    for (int32_t c = 0; c < columns.GetCount(); ++c) {
      TZDBIndexColumn& entry = *columns.GetIndexColumn(c);
      TZDBColumn* source = entry.GetSourceColumn();
      TZDBSystemTableRow row(Load);
      row.Text(Table.GetName()).Text(index.GetName()).Text(source != nullptr ? source->GetName() : String());
      row.Boolean(entry.GetDescending());
      // Only character and CLOB columns get a collation name; an index over an integer column, for
      // example, shows NULL. The null test comes first, so an unresolved source column is never
      // dereferenced and counts as not collated.
      const bool collated = source != nullptr &&
                            (source->GetDataType() == DataTypeCharacter ||
                             (source->GetDataType() == DataTypeLargeObject && source->GetSubType() == SubTypeClob));
      if (collated) {
        row.Text(Load.GetSession().GetCollationName(entry.GetCollation()));
      } else {
        row.Skip();
      }
      // The position within the index counts from 0. In the table column rows the first ordinary
      // column counts 1, because there __RowID takes the 0.
      row.Integer(c).Post();
    }
  }
}

void LoadIndexes(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) { IndexRows(load, table, false); });
}

void LoadIndexColumns(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) { IndexColumnRows(load, table); });
}

void LoadTriggers(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) {
    TZDBTriggers& triggers = table.GetTriggers();
    for (int32_t i = 0; i < triggers.GetCount(); ++i) {
      TZDBTrigger& trigger = *triggers.GetTrigger(i);
      // The ordinal is the trigger's place in the table's whole trigger list, counted from 0
      // across all action times and types, not within each kind.
      TZDBSystemTableRow(load)
          .Text(table.GetName())
          .Text(trigger.GetName())
          .Text(trigger.GetDescription(), true)
          .Text(trigger.GetActionTimeName())
          .Text(trigger.GetActionTypeName())
          .Text(trigger.GetConditionText(), true)
          .Text(trigger.GetDefinitionText())
          .Boolean(trigger.GetEnabled())
          .Integer(i)
          .Text(CreateSQL(trigger))
          .Text(DropSQL(trigger))
          .Post();
    }
  });
}

void LoadTriggerColumns(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleTable(load, [&](TZDBBaseTable& table) {
    TZDBTriggers& triggers = table.GetTriggers();
    for (int32_t i = 0; i < triggers.GetCount(); ++i) {
      TZDBTrigger& trigger = *triggers.GetTrigger(i);
      TZDBTriggerColumns& columns = trigger.GetTriggerColumns();
      // A trigger that names no columns adds no rows, so its absence from this table does not mean
      // that it does not exist.
      for (int32_t c = 0; c < columns.GetCount(); ++c) {
        TZDBColumn* column = columns.GetTriggerColumn(c)->GetColumn();
        TZDBSystemTableRow(load)
            .Text(table.GetName())
            .Text(trigger.GetName())
            .Text(column != nullptr ? column->GetName() : String())
            .Integer(c)
            .Post();
      }
    }
  });
}

void LoadViews(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleView(load, DefaultSchema(load).GetViews(), true, [&](TZDBView& view) {
    // Decided once per view, because it governs two separate places in the row: the definition in
    // the middle and the CREATE and DROP texts at the end. For other users those three stay NULL
    // and the rest of the row is filled as usual.
    const bool full = OwnerOrAdministrator(load, view);
    TZDBSystemTableRow row(load);
    row.Text(view.GetName()).Text(view.GetDescription(), true).Text(view.GetAttributes(), true);
    row.Money(view.GetUserVersion());
    if (full) {
      row.Text(view.GetDefinitionText());
    } else {
      row.Skip();
    }
    row.Boolean(view.GetUpdateable()).Boolean(view.GetWithCheck());
    if (full) {
      row.Text(CreateSQL(view)).Text(DropSQL(view));
    } else {
      row.Skip(2);
    }
    row.Post();
  });
}

void LoadTemporaryViews(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleView(load, DefaultSchema(load).GetTemporaryViews(), false, [&](TZDBView& view) {
    TZDBSystemTableRow row(load);
    row.Text(view.GetInternalName()).Text(view.GetDescription(), true);
    // The definition is the one restricted column here, since temporary views get no CREATE or
    // DROP text. Skipping it keeps the updateable flag in its place.
    if (OwnerOrAdministrator(load, view)) {
      row.Text(view.GetDefinitionText());
    } else {
      row.Skip();
    }
    row.Boolean(view.GetUpdateable()).Post();
  });
}

void LoadViewPrivileges(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleView(load, DefaultSchema(load).GetViews(), false, [&](TZDBView& view) { PrivilegeRows(load, view); });
}

void LoadViewColumns(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleView(load, DefaultSchema(load).GetViews(), false, [&](TZDBView& view) {
    TZDBColumns& columns = view.GetColumns();
    for (int32_t c = 0; c < columns.GetCount(); ++c) {
      TZDBColumn& column = *columns.GetColumn(c);
      // The ordinal at the end of the row is the position in the full list, so a hidden column is
      // left out without renumbering those after it.
      if (column.GetHidden()) continue;
      TZDBSystemTableRow row(load);
      row.Text(view.GetName()).Text(column.GetName()).Text(column.GetOrigin(), true);
      TypeColumns(load, row, column.GetDataType(), column.GetSubType(), column.GetLength(), column.GetScale(),
                  column.GetCollation(), true);
      row.Integer(c).Post();
    }
  });
}

void LoadViewIndexes(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleView(load, DefaultSchema(load).GetViews(), false,
                     [&](TZDBView& view) { IndexRows(load, view, true); });
}

void LoadViewIndexColumns(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleView(load, DefaultSchema(load).GetViews(), true,
                     [&](TZDBView& view) { IndexColumnRows(load, view); });
}

// Name to NumParams of Procedures and Functions.
void RoutineRow(TZDBSystemTableLoad& Load, TZDBSystemTableRow& Row, TZDBRoutine& Routine) {
  // Writes eight columns and leaves the row open. The definition is kept for the owner and
  // administrators, while the module name of an external routine goes to anyone who can see the
  // routine. For an SQL routine the module name stays NULL.
  const bool full = OwnerOrAdministrator(Load, Routine);
  const bool external = Routine.GetImplementationType() == ImplementationExternal;
  Row.Text(Routine.GetName())
      .Text(Routine.GetDescription(), true)
      .Text(Routine.GetAttributes(), true)
      .Money(Routine.GetUserVersion())
      .Text(external ? u"External" : u"SQL");
  if (full) {
    Row.Text(Routine.GetDefinitionText());
  } else {
    Row.Skip();
  }
  if (external) {
    Row.Text(Routine.GetModuleName());
  } else {
    Row.Skip();
  }
  Row.Integer(Routine.GetParams().GetCount());
}

// Kept apart from RoutineRow because a function has its result type columns between the two parts,
// while a procedure's texts follow directly. The user's standing is checked again here, so both
// parts apply the same rule.
void RoutineTexts(TZDBSystemTableLoad& Load, TZDBSystemTableRow& Row, TZDBRoutine& Routine) {
  if (OwnerOrAdministrator(Load, Routine)) {
    Row.Text(CreateSQL(Routine)).Text(DropSQL(Routine));
  } else {
    Row.Skip(2);
  }
}

void LoadProcedures(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleRoutine(load, DefaultSchema(load).GetProcedures(), [&](TZDBRoutine& procedure) {
    TZDBSystemTableRow row(load);
    RoutineRow(load, row, procedure);
    RoutineTexts(load, row, procedure);
    row.Post();
  });
}

void LoadFunctions(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleRoutine(load, DefaultSchema(load).GetFunctions(), [&](TZDBRoutine& function) {
    TZDBSystemTableRow row(load);
    RoutineRow(load, row, function);
    // A function's result is described in its own row, after the parameter count and before the
    // SQL texts, so the order of these three calls is fixed by the column order.
    const TZDBRoutineParam& result = function.GetResultParam();
    TypeColumns(load, row, result.GetDataType(), result.GetSubType(), result.GetLength(), result.GetScale(),
                result.GetCollation(), false);
    RoutineTexts(load, row, function);
    row.Post();
  });
}


// Shared by procedures and functions, whose parameter rows have the same columns. A routine
// without parameters adds no rows, and positions count from 0.
void ParamRows(TZDBSystemTableLoad& Load, TZDBRoutineContainer& Routines) {
  ForEachVisibleRoutine(Load, Routines, [&](TZDBRoutine& routine) {
    TZDBRoutineParams& params = routine.GetParams();
    for (int32_t i = 0; i < params.GetCount(); ++i) {
      TZDBRoutineParam& param = *params.GetParam(i);
      TZDBSystemTableRow row(Load);
      row.Text(routine.GetName()).Text(param.GetName()).Text(param.GetDescription(), true);
      row.Text(ModeName(param.GetParamType()));
      TypeColumns(Load, row, param.GetDataType(), param.GetSubType(), param.GetLength(), param.GetScale(),
                  param.GetCollation(), true);
      row.Integer(i).Post();
    }
  });
}

void LoadProcedurePrivileges(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleRoutine(load, DefaultSchema(load).GetProcedures(),
                        [&](TZDBRoutine& routine) { PrivilegeRows(load, routine); });
}

void LoadFunctionPrivileges(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ForEachVisibleRoutine(load, DefaultSchema(load).GetFunctions(),
                        [&](TZDBRoutine& routine) { PrivilegeRows(load, routine); });
}

void LoadProcedureParams(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ParamRows(load, DefaultSchema(load).GetProcedures());
}

void LoadFunctionParams(TZDBBaseTable&, void* Context) {
  TZDBSystemTableLoad& load = SystemTableLoad(Context);
  ParamRows(load, DefaultSchema(load).GetFunctions());
}

// Takes the name and the column builder from one list class, so those two cannot come apart. The
// loader is passed separately, and as all loaders have the same signature the compiler would
// accept the wrong one: it must write its columns in the order of TList's BuildTable.
template <class TList>
TZDBInformationTable Entry(TZDBLoadTableMethod Load) {
  return {TList::GetTableName(), &TList::BuildTable, Load};
}

}  // namespace

const std::vector<TZDBInformationTable>& InformationTables() {
  // Built at the first call and kept until the program ends, so callers may hold on to the
  // reference. Being local, it also calls the list classes' GetTableName only when first needed
  // and not during static initialization, where the order between source files is not fixed.
  static const std::vector<TZDBInformationTable> tables = {
      Entry<TZDBSchemaObjects>(LoadSchemaObjects),
      Entry<TZDBSchemaDifference>(LoadSchemaDifference),
      Entry<TZDBDependencies>(LoadDependencies),
      Entry<TZDBBaseTables>(LoadTables),
      Entry<TZDBTemporaryTables>(LoadTemporaryTables),
      Entry<TZDBTablePrivileges>(LoadTablePrivileges),
      Entry<TZDBColumns>(LoadTableColumns),
      Entry<TZDBConstraints>(LoadConstraints),
      Entry<TZDBConstraintColumns>(LoadConstraintColumns),
      Entry<TZDBIndexes>(LoadIndexes),
      Entry<TZDBIndexColumns>(LoadIndexColumns),
      Entry<TZDBTriggers>(LoadTriggers),
      Entry<TZDBTriggerColumns>(LoadTriggerColumns),
      Entry<TZDBViews>(LoadViews),
      Entry<TZDBTemporaryViews>(LoadTemporaryViews),
      Entry<TZDBViewPrivileges>(LoadViewPrivileges),
      Entry<TZDBViewColumns>(LoadViewColumns),
      Entry<TZDBViewIndexes>(LoadViewIndexes),
      Entry<TZDBViewIndexColumns>(LoadViewIndexColumns),
      Entry<TZDBProcedures>(LoadProcedures),
      Entry<TZDBProcedurePrivileges>(LoadProcedurePrivileges),
      Entry<TZDBProcedureParams>(LoadProcedureParams),
      Entry<TZDBFunctions>(LoadFunctions),
      Entry<TZDBFunctionPrivileges>(LoadFunctionPrivileges),
      Entry<TZDBFunctionParams>(LoadFunctionParams),
  };
  return tables;
}

}  // namespace zdb
