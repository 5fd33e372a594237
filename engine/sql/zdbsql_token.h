#pragma once
// The token tree: every piece of SQL the engine handles (a filter, a default value, a query, a
// statement, a script, a routine body) is held as a tree of TZDBExprToken nodes. The parser builds
// the tree, the validator binds names and types into it, the builder writes it back out, the
// optimiser marks it and the evaluators attach values to its nodes.
//
// Ownership: a node owns its left node, its right node, every argument node and its Value. UpperToken,
// SourceToken, TargetToken, AssignedToken and FilterObject are plain references. The node's destructor
// frees only the Value; a whole subtree is freed by FreeTokenTree (or held in a TZDBTokenPtr, whose
// deleter calls it). Children are raw pointers because trees are rewired in place (arguments replaced
// without freeing, operands exchanged between parents) by the later passes.
//
// Invariants: whoever attaches a child through SetLeftToken, SetRightToken or the argument operations
// makes the parent the child's UpperToken; nothing else sets UpperToken except Assign and PushNot. The
// argument array grows to the next multiple of 8 slots and never shrinks; the slots from NumArguments
// up to the capacity are nil.
//
// Trees that leave the parser are at most ZDB_SQL_MAX_TREE_HEIGHT levels high, so the walks over them
// may recurse; FreeTokenTree and TreeHeight do not recurse, because they also run on partial trees that
// have not been measured yet.
//
// Threads: a tree belongs to one compiled expression and is used by one thread at a time under the
// locks of its owner; the node has no locks of its own.
//
// The enumeration values below are fixed: dispatch tables are indexed by operator minus the first
// value of its range, and code tests ranges (a predicate is any value from toBETWEEN to toNOTLIKE).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbtypes.h"

namespace zdb {

class TZDBValue;
class TZDBStream;

// The deepest nesting the parser accepts (parentheses, calls, sub-queries: each costs the parser a
// dozen stack frames), and the highest tree it hands out (a long chain of AND or + is one level per
// operator for every later walk).
inline constexpr int32_t ZDB_SQL_MAX_NESTING = 256;
inline constexpr int32_t ZDB_SQL_MAX_TREE_HEIGHT = 1000;

// ---- Token types --------------------------------------------------------------------------------

#define ZDB_SQL_TOKEN_TYPES(X)                                                                           \
  X(ttNONE) X(ttARRAY) X(ttARRAYREF) X(ttARRAYELEMENTREF) X(ttAUTHORIZATION) X(ttBACKUP) X(ttBINARY)     \
  X(ttBLOCK) X(ttBLOCKCLAUSE) X(ttCLAUSE) X(ttCOLLATION) X(ttCOLLATIONREF) X(ttCOLUMN) X(ttCOLUMNREF)    \
  X(ttCONST) X(ttCONSTRAINT) X(ttCONTROL) X(ttCURSOR) X(ttCURSORREF) X(ttDATABASE) X(ttDATATYPE)         \
  X(ttDYNPARAM) X(ttDYNPARAMREF) X(ttDYNSTATEMENT) X(ttEXTBINARY) X(ttFILE) X(ttFUNCREF) X(ttFUNCTION)   \
  X(ttINDEX) X(ttJOB) X(ttJOIN) X(ttLINKEDCOLUMNREF) X(ttMIGRATOR) X(ttMODULE) X(ttPARAM) X(ttPARAMREF)  \
  X(ttPRIVILEGE) X(ttPROCEDURE) X(ttPROCREF) X(ttQUERY) X(ttROLE) X(ttROWCOLUMNREF) X(ttROWVALUE)        \
  X(ttROWVARIABLE) X(ttSCRIPT) X(ttSELECTCOLUMN) X(ttSELECTCOLUMNREF) X(ttSTATEMENT) X(ttSTATEMENTREF)   \
  X(ttSTORE) X(ttTABLE) X(ttTABLEREF) X(ttTEXTFILTER) X(ttTRIGGER) X(ttUNARY) X(ttUPDATES) X(ttUSER)     \
  X(ttVARIABLE) X(ttVARIABLEREF) X(ttVIEW) X(ttWORDGEN)

#define ZDB_SQL_ENUM_ITEM(name) name,
enum TZDBTokenType : uint8_t { ZDB_SQL_TOKEN_TYPES(ZDB_SQL_ENUM_ITEM) };

// ---- Operators ----------------------------------------------------------------------------------

#define ZDB_SQL_OPERATORS(X)                                                                              \
  /* 0..16 operators */                                                                                   \
  X(toNONE) X(toADD) X(toAND) X(toDIV) X(toEQ) X(toGE) X(toGT) X(toLE) X(toLT) X(toMOD) X(toMUL) X(toNE)  \
  X(toNEGATE) X(toNOT) X(toOR) X(toSUB) X(toSUBINTERVAL)                                                  \
  /* 17..109 functions */                                                                                 \
  X(toABORTED) X(toABS) X(toACOS) X(toASIN) X(toATAN) X(toATAN2) X(toAVG) X(toBOF) X(toCARDINALITY)       \
  X(toCASEOPTION) X(toCASERESULT) X(toCAST) X(toCEILING) X(toCOALESCE) X(toCOLCOUNT) X(toCOLNAME)         \
  X(toCONCAT) X(toCOS) X(toCOT) X(toCOUNT) X(toCURCOMPUTER) X(toCURDATABASE) X(toCURDATE) X(toCURGUID)    \
  X(toCURTIME) X(toCURTIMESTAMP) X(toCURUSER) X(toCURVERSION) X(toDEGREES) X(toEOF) X(toERRORCODE)        \
  X(toERRORMSG) X(toEXISTS) X(toEXP) X(toEXTRACT) X(toEXTRACTDAY) X(toEXTRACTDAYOFWEEK)                   \
  X(toEXTRACTDAYOFYEAR) X(toEXTRACTHOUR) X(toEXTRACTMINUTE) X(toEXTRACTMONTH) X(toEXTRACTMSECOND)         \
  X(toEXTRACTSECOND) X(toEXTRACTWEEK) X(toEXTRACTYEAR) X(toFLOOR) X(toICASE) X(toIFNULL) X(toIIF)         \
  X(toINTRANS) X(toLASTIDENTITY) X(toLEFT) X(toLENGTH) X(toLIST) X(toLOADINGUPDATES) X(toLOG) X(toLOG10)  \
  X(toLOWER) X(toMAX) X(toMIN) X(toNULLIF) X(toOCCURS) X(toOPERATION) X(toPI) X(toPOS) X(toPOWER)         \
  X(toQUOTEDSTR) X(toRADIANS) X(toRAND) X(toREPEATSTR) X(toREPLACE) X(toRIGHT) X(toROUND) X(toROWCOUNT)   \
  X(toROWSAFFECTED) X(toRUNSUM) X(toSENSITIVE) X(toSIGN) X(toSIN) X(toSQRT) X(toSTDDEV) X(toSTMTRESULT)   \
  X(toSUBSTRING) X(toSUM) X(toSUMSQUARE) X(toTAN) X(toTRIM) X(toTRIMBOTH) X(toTRIMLEADING)                \
  X(toTRIMTRAILING) X(toTRUNCATE) X(toUDF) X(toUPPER)                                                     \
  /* 110..121 predicates */                                                                               \
  X(toBETWEEN) X(toCONTAINS) X(toCONTAINSANY) X(toIN) X(toISNOTNULL) X(toISNULL) X(toLIKE)                \
  X(toNOTBETWEEN) X(toNOTCONTAINS) X(toNOTCONTAINSANY) X(toNOTIN) X(toNOTLIKE)                            \
  /* 122..142 query, set and join options */                                                              \
  X(toALL) X(toASC) X(toCOLLATE) X(toCORRELATED) X(toCROSSJOIN) X(toDERIVED) X(toDESC) X(toDISTINCT)      \
  X(toEXCEPT) X(toEXCEPTALL) X(toINNERJOIN) X(toINTERSECT) X(toINTERSECTALL) X(toJOINOPTIMIZECOSTS)       \
  X(toLEFTOUTERJOIN) X(toNOJOINOPTIMIZE) X(toRANGE) X(toRIGHTOUTERJOIN) X(toUNION) X(toUNIONALL)          \
  X(toUNCORRELATED)                                                                                       \
  /* 143..181 definition options */                                                                       \
  X(toAFTERALL) X(toAFTERDELETE) X(toAFTERINSERT) X(toAFTERLOAD) X(toAFTERUPDATE) X(toBEFOREALL)          \
  X(toBEFOREDELETE) X(toBEFOREINSERT) X(toBEFORELOAD) X(toBEFOREUPDATE) X(toCASCADE) X(toCHECK)           \
  X(toCOMPUTED) X(toDEFAULT) X(toDEFAULTIDENTITY) X(toDROPDEFAULT) X(toERRORALL) X(toERRORDELETE)         \
  X(toERRORINSERT) X(toERRORLOAD) X(toERRORUPDATE) X(toFOREIGNKEY) X(toGENERATED) X(toIDENTITY)           \
  X(toIFOPTION) X(toIFRESULT) X(toINPUT) X(toINPUTOUTPUT) X(toMOVECOLUMN) X(toNAMED) X(toOUTPUT)          \
  X(toPRIMARYKEY) X(toRESTARTIDENTITY) X(toRESTRICT) X(toRESULT) X(toSETDESC) X(toSETDEFAULT)             \
  X(toSETNULL) X(toUNIQUE)                                                                                \
  /* 182..214 procedural statements */                                                                    \
  X(toABORT) X(toCALL) X(toCASE) X(toCLOSE) X(toCOMMIT) X(toDECLARE) X(toDELETECURSOR) X(toEXECUTE)      \
  X(toEXECUTEIMMEDIATE) X(toFETCH) X(toFOR) X(toIF) X(toINSERTCURSOR) X(toITERATE) X(toLEAVE) X(toLOOP)   \
  X(toOPEN) X(toPREPARE) X(toRAISE) X(toREFRESH) X(toREPEAT) X(toRETRY) X(toRETURN) X(toROLLBACK)         \
  X(toSET) X(toSETLOGMSG) X(toSETPROGRESS) X(toSETSTATUSMSG) X(toSTARTTRANS) X(toUNPREPARE)               \
  X(toUPDATECURSOR) X(toUSEDB) X(toWHILE)                                                                 \
  /* 215..256 SQL statements */                                                                           \
  X(toALTER) X(toBACKUPDB) X(toBACKUPSSTORE) X(toCOMPAREDB) X(toCOPYFILE) X(toCREATE) X(toDELETE)         \
  X(toDELETEFILE) X(toDISABLE) X(toDISCONNECTSESSION) X(toDROP) X(toEMPTYTABLE) X(toENABLE)               \
  X(toEXPORTTABLE) X(toFILESSTORE) X(toGRANT) X(toGRANTPRIVILEGES) X(toGRANTROLES) X(toIMPORTTABLE)       \
  X(toINFOCOLLATE) X(toINSERT) X(toLOADDBUPDATES) X(toMIGRATEDB) X(toOPTIMIZETABLE) X(toPUBLISH)          \
  X(toREMOVESESSION) X(toRENAME) X(toRENAMEFILE) X(toREPAIRTABLE) X(toRESET) X(toRESTOREDB) X(toREVOKE)   \
  X(toREVOKEPRIVILEGES) X(toREVOKEROLES) X(toSAVEDBUPDATES) X(toSELECT) X(toSETDYN) X(toSETMIGRATOR)      \
  X(toUNPUBLISH) X(toUPDATE) X(toUPDATESSTORE) X(toVERIFYTABLE)

enum TZDBTokenOperator : uint16_t { ZDB_SQL_OPERATORS(ZDB_SQL_ENUM_ITEM) };
#undef ZDB_SQL_ENUM_ITEM

inline constexpr int32_t ZDB_SQL_TOKEN_TYPE_COUNT = ttWORDGEN + 1;
inline constexpr int32_t ZDB_SQL_OPERATOR_COUNT = toVERIFYTABLE + 1;

// First and last value of each operator range.
inline constexpr TZDBTokenOperator toFIRSTFUNCTION = toABORTED, toLASTFUNCTION = toUPPER;
inline constexpr TZDBTokenOperator toFIRSTPREDICATE = toBETWEEN, toLASTPREDICATE = toNOTLIKE;
inline constexpr TZDBTokenOperator toFIRSTCONTROL = toABORT, toLASTCONTROL = toWHILE;
inline constexpr TZDBTokenOperator toFIRSTSTATEMENT = toALTER, toLASTSTATEMENT = toVERIFYTABLE;

inline bool IsPredicateOperator(TZDBTokenOperator Op) { return Op >= toFIRSTPREDICATE && Op <= toLASTPREDICATE; }

// The names as written in the enumerations ("ttCONST", "toADD"); "" beyond the last value.
const char* TokenTypeName(TZDBTokenType Value);
const char* TokenOperatorName(TZDBTokenOperator Value);

// ---- Parse options ------------------------------------------------------------------------------

enum TZDBParseOption : uint8_t {
  poAllowAggregates,
  poAllowAllColumns,
  poAllowParameters,
  poAllowOutParameters,
  poNoParameters,
  poAllowQueryParameters,
  poAllowQueries,
  poAllowDatabaseUse,
  poAllowExceptionHandling,
  poAllowDatabaseQualifier,
  poAllowSchemaQualifier,
  poAllowTableQualifier,
  poAllowCursorReturn,
  poColumnsRequired,
  poColumnsNotAllowed,
  poAllowDirection,
  poAllowDeclarations,
  poRequireLineTerm,
  poRequireReturn,
  poNoUDFs,
  poNoOrderBy,
  poRequireNamedBlock,
  poNoCollationRef,
  poAllowContains,
  poCheckEndRoutine,
  poAllowRetry,
  poAllowInto,
  poCheckForNotNull,
  poNoRange,
  poAllowRowValues,
  poForceRowValues,
  poConvertDynamic,
};

// The 32-bit set of parse options: bit n stands for option n.
class TZDBParseOptions {
 public:
  constexpr TZDBParseOptions() = default;
  constexpr TZDBParseOptions(std::initializer_list<TZDBParseOption> Options) {
    for (TZDBParseOption o : Options) FBits |= Bit(o);
  }
  static constexpr TZDBParseOptions FromBits(uint32_t Bits) {
    TZDBParseOptions result;
    result.FBits = Bits;
    return result;
  }

  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Has(TZDBParseOption Option) const { return (FBits & Bit(Option)) != 0; }
  constexpr TZDBParseOptions operator+(TZDBParseOption Option) const { return FromBits(FBits | Bit(Option)); }
  constexpr TZDBParseOptions operator-(TZDBParseOption Option) const { return FromBits(FBits & ~Bit(Option)); }
  friend constexpr bool operator==(TZDBParseOptions, TZDBParseOptions) = default;

 private:
  static constexpr uint32_t Bit(TZDBParseOption Option) { return uint32_t(1) << static_cast<unsigned>(Option); }
  uint32_t FBits = 0;
};

// ---- The node -----------------------------------------------------------------------------------

class TZDBExprToken;
using TZDBExprTokens = std::vector<TZDBExprToken*>;

// Frees a whole subtree (see FreeTokenTree).
struct TZDBTokenTreeDeleter {
  void operator()(TZDBExprToken* Node) const;
};
// A subtree owned by one variable: the parser's partial trees and whatever an entry hands out.
using TZDBTokenPtr = std::unique_ptr<TZDBExprToken, TZDBTokenTreeDeleter>;

class TZDBExprToken {
 public:
  // Every field zero or empty, Position -1.
  TZDBExprToken();
  // Frees the Value only.
  virtual ~TZDBExprToken();
  TZDBExprToken(const TZDBExprToken&) = delete;
  TZDBExprToken& operator=(const TZDBExprToken&) = delete;

  // 1..4
  String TokenConstant;  // constant text without quotes; source text of select columns and sub-queries
  TZDBTokenType TokenType = ttNONE;
  TZDBTokenOperator TokenOperator = toNONE;
  int32_t TokenID = 0;

  // 5..8: the writers act only on a change and keep the attribute set consistent.
  int32_t GetDataType() const { return FDataType; }
  int32_t GetSubType() const { return FSubType; }
  int32_t GetLength() const { return FLength; }
  int32_t GetScale() const { return FScale; }
  // Resets sub-type, length, scale and collation to what the type allows.
  void SetDataType(int32_t Value);
  // Keeps only a sub-type valid for the data type (a GUID takes its fixed length).
  void SetSubType(int32_t Value);
  void SetLength(int32_t Value);
  // Keeps a scale only where the type has one.
  void SetScale(int32_t Value);

  // 9: bits 0..19 locale, 20 ignore case, 21 ignore accents, 22 ignore kana, 23 ignore width.
  int32_t Collation = 0;
  bool GetIgnoreCase() const { return CollationBit(20); }
  bool GetIgnoreAccent() const { return CollationBit(21); }
  bool GetIgnoreKana() const { return CollationBit(22); }
  bool GetIgnoreWidth() const { return CollationBit(23); }
  void SetIgnoreCase(bool Value) { SetCollationBit(20, Value); }
  void SetIgnoreAccent(bool Value) { SetCollationBit(21, Value); }
  void SetIgnoreKana(bool Value) { SetCollationBit(22, Value); }
  void SetIgnoreWidth(bool Value) { SetCollationBit(23, Value); }

  // 10..18: comparison and optimisation marks.
  int32_t PartialLength = 0;
  int32_t OptimizeType = 0;  // 0 none, 1 partly, 2 fully
  int32_t LastOptimizeType = 0;
  int32_t OptimizeCount = 0;
  int64_t OptimizeCost = 0;
  String OptimizeName;
  String OptimizeHintName;
  int32_t OptimizeNumber = 0;
  int32_t Level = 0;

  // 19..23: source position.
  bool Parentheses = false;
  int32_t Line = 0;
  int32_t Col = 0;
  int32_t ExprPos = 0;
  bool Breakpoint = false;

  // 24..35: names and references.
  String DatabaseName;
  bool DatabaseOpen = false;
  String SourceName;
  TZDBExprToken* SourceToken = nullptr;
  TZDBExprToken* TargetToken = nullptr;
  String Name;
  String OriginName;
  int32_t ID = 0;
  String CorrelationName;
  String CorrelationDescription;
  int32_t Position = -1;
  bool Hidden = false;

  // 36..38: parent and operands (the writers make this node the child's parent).
  TZDBExprToken* UpperToken = nullptr;
  TZDBExprToken* GetLeftToken() const { return FLeftToken; }
  TZDBExprToken* GetRightToken() const { return FRightToken; }
  void SetLeftToken(TZDBExprToken* Value);
  void SetRightToken(TZDBExprToken* Value);

  // 39..41: arguments.
  int32_t GetNumArguments() const { return FNumArguments; }
  // Sets the count, growing the slots to a multiple of 8. Slots cut off become nil without being
  // freed: the caller has taken their nodes.
  void SetNumArguments(int32_t Value);
  int32_t GetArgumentTokensCapacity() const { return static_cast<int32_t>(FArgumentTokens.size()); }
  const TZDBExprTokens& GetArgumentTokens() const { return FArgumentTokens; }
  TZDBExprToken* GetArgument(int32_t Index) const { return FArgumentTokens[static_cast<size_t>(Index)]; }
  void AddArgument(TZDBExprToken* Value);
  // Later slots shift up.
  void InsertArgument(int32_t InsertPos, TZDBExprToken* Value);
  // Later slots shift down; the removed node is not freed.
  void DeleteArgument(int32_t DeletePos);
  // Replaces without freeing.
  void SetArgument(int32_t SetPos, TZDBExprToken* Value);

  // 42..44
  std::unique_ptr<TZDBValue> Value;  // bound by an evaluator, freed with the node
  void* FilterObject = nullptr;      // object of the filter machinery, not owned
  TZDBExprToken* GetAssignedToken() const { return FAssignedToken; }

  // A constant NULL: ttCONST, data type 0, text "NULL" in any case.
  bool GetNullConstant() const;

  // Data type, sub-type, length, scale and collation of another node. A dynamic parameter that takes
  // a varying Char or Byte type gets length 0 instead of the source's length.
  void AssignType(const TZDBExprToken& ExprTokenToAssign);
  // A Char node with a sub-type other than 0 becomes varying.
  void AdjustCharType();
  void AssignPos(const TZDBExprToken& ExprTokenToAssign);

  // Virtual operations.
  // The node's storage, its texts, its argument slots, its subtrees and a contained value.
  virtual int64_t GetMemorySize() const;
  // Every scalar and text field, the four references and FilterObject. With CopyReferences this node
  // takes the very same children (which then name this node as their parent); without, left and right
  // are nil and as many empty argument slots are made. AssignedToken becomes the source.
  virtual void Assign(TZDBExprToken& ExprTokenToAssign, bool CopyReferences);
  // Kind, operator, TokenID, type attributes and partial length equal; database, source, correlation
  // and object names equal ignoring case; with IncludeConstant the texts of two constants too.
  virtual bool Compare(const TZDBExprToken& ExprTokenToCompare, bool IncludeConstant) const;

  // Reverses every comparison reached through AND, OR and unary nodes (5 < a becomes a > 5).
  void ReverseComparisons();

 private:
  bool CollationBit(int bit) const { return (Collation & (int32_t(1) << bit)) != 0; }
  void SetCollationBit(int bit, bool value) {
    if (value)
      Collation |= int32_t(1) << bit;
    else
      Collation &= ~(int32_t(1) << bit);
  }
  void Adopt(TZDBExprToken* Child) {
    if (Child != nullptr) Child->UpperToken = this;
  }

  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FScale = 0;
  TZDBExprToken* FLeftToken = nullptr;
  TZDBExprToken* FRightToken = nullptr;
  int32_t FNumArguments = 0;
  TZDBExprTokens FArgumentTokens;
  TZDBExprToken* FAssignedToken = nullptr;
};

// ASCII letters, digits and '_', not starting with a digit: a name the builder and renames may write
// without quotes in any character set.
bool IsPlainIdentifier(StringView Name);

// The wildcard of a select list or COUNT (a bare * or t.*): a column reference named "*" with operator
// toALL. A quoted "*" is an ordinary column of that name (operator toNONE), which a stored definition
// must write back quoted.
inline bool IsWildcard(const TZDBExprToken* Node) {
  return Node != nullptr && Node->TokenType == ttCOLUMNREF && Node->TokenOperator == toALL;
}

// ---- Whole trees --------------------------------------------------------------------------------

// Frees the subtree (left, right, every argument, then the node) and sets the variable to nil.
void FreeTokenTree(TZDBExprToken*& Node);
// CopyTree, then the copy's internal references relinked to the copy; nil gives nil.
TZDBExprToken* CloneTree(TZDBExprToken* Node);
// A new node assigned from each source node, empty argument slots kept empty.
TZDBExprToken* CopyTree(TZDBExprToken* Node);
// With Old and New: every SourceToken or TargetToken in the subtree equal to Old becomes New. With both
// nil (after a copy): references inside the copy's queries that still name a source select column or
// table reference are pointed at its copy. The search for the enclosing query never leaves the subtree.
void RelinkTree(TZDBExprToken* Node, TZDBExprToken* Old, TZDBExprToken* New);
// Both nil, or the same shape with every node pair equal (constants included).
bool SameTree(const TZDBExprToken* A, const TZDBExprToken* B);
// Number of nodes on the longest path from Node down (0 for nil).
int32_t TreeHeight(const TZDBExprToken* Node);

// ---- Operator rewrites --------------------------------------------------------------------------

// >= <-> <=, > <-> <; = and <> unchanged.
TZDBTokenOperator MirrorComparison(TZDBTokenOperator Op);
// AND <-> OR, = <-> <>, >= <-> <, > <-> <=.
TZDBTokenOperator NegateOperator(TZDBTokenOperator Op);
// Each predicate with its NOT form.
TZDBTokenOperator NegatePredicate(TZDBTokenOperator Op);
void SwapOperands(TZDBExprToken& Node);
void ReverseComparison(TZDBExprToken& Node);
// Puts A where B was and B where A was in their parents' left and right links.
void ExchangeTokens(TZDBExprToken* A, TZDBExprToken* B);
// Pushes NOT down to the comparisons and predicates: returns the node that replaces Node. NOT nodes on
// the way are freed; NOT (a = 1 OR b LIKE 'x%') becomes a <> 1 AND b NOT LIKE 'x%'.
TZDBExprToken* PushNot(TZDBExprToken* Node, bool Negate);

// ---- The holder of one tree ---------------------------------------------------------------------

class TZDBExpr {
 public:
  TZDBExpr() = default;
  virtual ~TZDBExpr();
  TZDBExpr(const TZDBExpr&) = delete;
  TZDBExpr& operator=(const TZDBExpr&) = delete;

  TZDBExprToken* GetTokens() const { return FTokens; }

  virtual String GetTypeName() const { return u"expression"; }
  virtual bool GetOwnsTokens() const { return true; }
  // Engine error 700: "An error was found in the <type name> at line L and column C (<Message>)".
  [[noreturn]] virtual void RaiseCompileError(const String& Message, int32_t Line, int32_t Column);
  // Clears, then keeps a clone of the tree (the tree itself when not owning).
  virtual void SetTokens(TZDBExprToken* Value);
  virtual int64_t GetMemorySize() const;
  // Frees the tree when owning, otherwise forgets it.
  virtual void Clear();
  // Takes a clone of the other expression's tree only with CopyReferences.
  virtual void Assign(const TZDBExpr& FromExpr, bool CopyReferences);
  virtual bool Compare(const TZDBExpr& Expr) const;
  // A tree is never stored: the base writes and reads nothing.
  virtual void Save(TZDBStream& Stream);
  virtual void Load(TZDBStream& Stream);

 protected:
  // Stores a tree as it is (the parse result of a subclass).
  void AdoptTokens(TZDBTokenPtr Value);

  TZDBExprToken* FTokens = nullptr;
};

}  // namespace zdb
