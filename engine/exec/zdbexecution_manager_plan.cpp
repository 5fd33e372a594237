// The pieces of execution-plan text that queries, inserts, updates and deletes write alike: the
// title with its note, headings, the statement and conditions written back as SQL, filter blocks,
// the cache statistics of a table file and the closing line with the row count and the time.
//
// Every line goes through AddToExecutionPlan, wrapped at 80 columns, except where a caller appends
// a finished plan of another statement.

#include <cmath>

#include "engine/catalog/zdbcatalog_root.h"
#include "engine/catalog/zdbconfig_root.h"
#include "engine/exec/zdbexecution_manager.h"
#include "engine/foundation/zdbnumeric.h"
#include "engine/foundation/zdbstring_convert.h"
#include "engine/foundation/zdbstring_format.h"
#include "engine/sql/zdbsql_builder.h"
#include "engine/sql/zdbsql_token.h"
#include "engine/storage/zdblocal_filter.h"
#include "engine/storage/zdbtable_file.h"

namespace zdb {

namespace {

// The builder is the session's: the settings a plan needs are set for one build and given back.
class TBuilderSettings {
 public:
  // The initializer list saves the session's settings before the body overwrites them. Clearing
  // the expression first keeps text of an earlier build out of this one.
  TBuilderSettings(TZDBExprBuilder& Builder, bool LineBreaks)
      : FBuilder(Builder),
        FIndentation(Builder.IndentationLevel),
        FLineBreaks(Builder.IncludeLineBreaks),
        FPlan(Builder.IncludePlan),
        FPlanCosts(Builder.IncludePlanCosts),
        FParameterValues(Builder.IncludeParameterValues) {
    Builder.ClearExpr();
    Builder.IndentationLevel = -1;
    Builder.IncludeLineBreaks = LineBreaks;
    Builder.IncludePlan = false;
    Builder.IncludePlanCosts = false;
    Builder.IncludeParameterValues = false;
  }
  // Runs on an exception from the build as well, so the session's builder gets its settings back.
  // It also empties the expression, so the built text has to be used or copied while this object
  // still exists.
  ~TBuilderSettings() {
    FBuilder.ClearExpr();
    FBuilder.IndentationLevel = FIndentation;
    FBuilder.IncludeLineBreaks = FLineBreaks;
    FBuilder.IncludePlan = FPlan;
    FBuilder.IncludePlanCosts = FPlanCosts;
    FBuilder.IncludeParameterValues = FParameterValues;
  }
  // A copy would restore the settings a second time, possibly in the middle of a later build.
  TBuilderSettings(const TBuilderSettings&) = delete;
  TBuilderSettings& operator=(const TBuilderSettings&) = delete;

 private:
  TZDBExprBuilder& FBuilder;
  int32_t FIndentation;
  bool FLineBreaks;
  bool FPlan;
  bool FPlanCosts;
  bool FParameterValues;
};

// Null when there is no catalog or it has no configuration; callers then leave out the statement
// or use an empty condition text.
TZDBExprBuilder* SessionBuilder(TZDBCatalog* Catalog) {
  if (Catalog == nullptr || Catalog->GetConfig() == nullptr) return nullptr;
  return &Catalog->GetConfig()->GetBuilder();
}

}  // namespace

// A table Orders with correlation name o gives "Orders (o)"; without one, the name stands alone.
String TZDBExecutionManager::PlanTableName(const TZDBExprToken& Table) {
  if (Table.CorrelationName.empty()) return Table.Name;
  return Table.Name + u" (" + Table.CorrelationName + u")";
}

void TZDBExecutionManager::AddPlanRule(Char Ch) { AddToExecutionPlan(String(ExecutionPlanWidth, Ch), true); }

void TZDBExecutionManager::AddPlanHeading(StringView Heading) {
  AddToExecutionPlan(Heading, true);
  // One dash for each character of the heading, so "Joins" is underlined with five.
  AddToExecutionPlan(String(Heading.size(), u'-'), true);
}

void TZDBExecutionManager::AddPlanTitle(StringView Kind) {
  AddPlanRule(u'=');
  // Kind is joined into the template before the two arguments are filled in, so it must not
  // contain a placeholder of its own.
  AddToExecutionPlan(SubstituteArgs(String(u"SQL ") + String(Kind) + u" (Executed by ZenvolyDB %s Build %s)",
                                    {PlanEngineVersion, PlanEngineBuild}),
                     true);
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(PlanNote, true);
}

void TZDBExecutionManager::AddPlanStatement(const TZDBExprToken& Statement) {
  TZDBExprBuilder* builder = SessionBuilder(GetCatalog());
  if (builder == nullptr) return;
  // A statement is laid out with line breaks, while a condition is built without them and broken
  // only by the wrapping of the plan.
  TBuilderSettings settings(*builder, true);
  if (Statement.TokenType == ttQUERY)
    builder->BuildQuery(&Statement, false);
  else
    builder->BuildStatement(&Statement);
  // The text is added while settings is still in scope, because its destructor clears the builder.
  AddToExecutionPlan(builder->ExpressionView(), true);
}

String TZDBExecutionManager::BuildPlanCondition(const TZDBExprToken& Condition) const {
  TZDBExprBuilder* builder = SessionBuilder(GetCatalog());
  if (builder == nullptr) return String();
  TBuilderSettings settings(*builder, false);
  builder->BuildExpr(&Condition);
  // The returned string is made before settings is destroyed, so clearing the builder does not
  // affect it.
  return builder->GetExpressionLiteral();
}

// The text comes from the filter's own expression, not from the session's builder, so this block
// does not depend on a catalog being present.
void TZDBExecutionManager::AddFilterPlan(StringView TableText, TZDBQueryFilter& Filter) {
  AddToExecutionPlan(SubstituteArgs(u"The following filter condition was applied to the %s table:", {TableText}), true);
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(Filter.GetExpr().GetPlan(), true);
  AddToExecutionPlan(u"", true);
}

// Unlike a filter block, the condition is written back as SQL by the session's builder; without a
// builder the heading still appears, followed by an empty condition.
void TZDBExecutionManager::AddResidualConditionPlan(const TZDBExprToken& Condition) {
  AddToExecutionPlan(u"The following filter condition was applied to the result set rows as they were generated:",
                     true);
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(BuildPlanCondition(Condition), true);
  AddToExecutionPlan(u"", true);
}

String TZDBExecutionManager::PlanHitRatio(int64_t Hits, int64_t Misses) {
  // Without any access the division would be 0 by 0, so the result is fixed at "0".
  if (Hits + Misses == 0) return u"0";
  // The ratio becomes a four-decimal fixed-point value (nearest, ties to even, as a float converts),
  // then two decimals rounded half away from zero.
  const double ratio = static_cast<double>(Hits) / static_cast<double>(Hits + Misses);
  // The result is a fraction, not a percentage: 2 hits and 1 miss give 0.6667, then 0.67. Rounding
  // twice can show: 12496 hits in 100000 accesses become 0.1250 and then 0.13, where a single
  // rounding would give 0.12.
  const Currency fixed = Currency::FromRaw(static_cast<int64_t>(std::nearbyint(ratio * Currency::Scale)));
  return CurrToText(RoundCurrencyTo(2, fixed));
}

void TZDBExecutionManager::AddTableFilePlan(const TZDBTableFileManager& File) {
  // Held in 64 bits so that the products with the buffer counts below are computed in 64 bits too.
  const int64_t bufferSize = File.BufferSize();
  AddToExecutionPlan(CapitalizeWords(File.BufferName()) + u" buffer manager", true);
  AddToExecutionPlan(u"", true);
  // Both sizes are a number of buffers times the size of one: the maximum uses the cache's buffer
  // count, the other the file's present count. With buffers of 4096 bytes, 10 of them make 40960
  // bytes.
  AddToExecutionPlan(u"Max buffer size: " + FormatByteSize(File.GetCacheBufferCount() * bufferSize) + u" " +
                         u"Buffer size" + u": " + FormatByteSize(bufferSize * File.GetBufferCount()),
                     true);
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(u"Hits: " + Int64ToText(File.GetHits()) + u"   " + u"Misses" + u": " +
                         Int64ToText(File.GetMisses()) + u"   " + u"Hit ratio" + u": " +
                         PlanHitRatio(File.GetHits(), File.GetMisses()),
                     true);
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(u"Reads: " + Int64ToText(File.GetReads()) + u"   " + u"read" + u": " +
                         FormatByteSize(File.GetBytesRead()),
                     true);
  AddToExecutionPlan(u"", true);
  AddToExecutionPlan(u"Writes: " + Int64ToText(File.GetWrites()) + u"   " + u"written" + u": " +
                         FormatByteSize(File.GetBytesWritten()),
                     true);
  AddToExecutionPlan(u"", true);
}

// Reads the row count and elapsed time as they stand, so both must be final before the foot is
// written.
void TZDBExecutionManager::AddPlanFoot(bool Completed, StringView Verb) {
  AddPlanRule(u'=');
  const String templ = String(Completed ? u"" : u"The execution was aborted, ") + u"%s row(s) " + String(Verb) +
                       u" in %s secs";
  // Dividing by 1000.0 keeps the fraction of a second: 250 milliseconds become 0.25, where an
  // integer division would give 0.
  AddToExecutionPlan(SubstituteArgs(templ, {IntToText(FAffectedRowCount), FloatToText(FElapsedTime / 1000.0)}), true);
  AddPlanRule(u'=');
  AddToExecutionPlan(u"", true);
}

}  // namespace zdb
