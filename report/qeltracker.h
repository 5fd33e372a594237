#pragma once
// Issue-tracker uploads: the request texts and reply readers behind the three tracker protocols of
// TWinHttp (a command API over form posts, XML-RPC, SOAP).
//
// Readers take a reply as the client hands it over (entities already decoded) and never fail: what is
// missing or malformed gives empty results. Writers escape every value they put into a body, so a
// title, a file name or a vocabulary entry read from the tracker can never open or close an element.

#include <string_view>
#include <vector>

#include "report/qelstrings.h"
#include "report/qelwinhttp.h"

namespace qel {

// "&", "<", ">", '"' and "'" as entities.
AStr XmlEscape(std::string_view Utf8);
// Every byte of the UTF-8 text but A-Z, a-z and 0-9 as "%" and two upper-case hexadecimal digits.
AStr FormEscape(const WStr& Text);
// The operating-system text the SOAP tracker takes: cut before "build" (any case; the character in
// front of it goes too), then to at most 31 characters.
WStr MantisOsText(const WStr& Os);

// The command API: the content of "<response>" and true, or the content of "<error" as Error and false.
// An empty response fails too.
bool ReadFogBugzReply(std::string_view Reply, AStr& Response, WStr& Error);
// For each Element ("<area>") of the response, the text of its first Child ("<sArea>"); with Second,
// the text of its SecondChild too (empty when missing), so both lists stay parallel.
void ReadFogBugzList(std::string_view Response, std::string_view Element, std::string_view Child,
                     std::vector<WStr>& List, std::string_view SecondChild = {}, std::vector<WStr>* Second = nullptr);

// XML-RPC: the content at "<methodResponse>|<params>|<value>" and true, or the "faultString" member
// of the fault as Error and false.
bool ReadBugZillaReply(std::string_view Reply, AStr& Result, WStr& Error);
// The content of the "<value>" of the member named Name among the members of the struct text (those
// not nested in another member); empty when there is none.
std::string_view BugZillaMemberValue(std::string_view Struct, std::string_view Name);
// That value's text of the type ("<string>", "<int>"...); a string may also stand untyped.
AStr BugZillaMember(std::string_view Struct, std::string_view Name, std::string_view Type = "<string>");
// The "<int>" values of the "ids" member (decimal digits only).
std::vector<AStr> ReadBugZillaIds(std::string_view Result);
// Projects from the result of "Product.get", with each project's components (as areas) and versions.
void ReadBugZillaProducts(std::string_view Result, TTrackerVocabulary& Vocabulary);
// Priorities, severities, operating systems and platforms from the result of "Bug.fields".
void ReadBugZillaFields(std::string_view Result, TTrackerVocabulary& Vocabulary);

// SOAP: the content of "<return" and true, or the content of "<faultstring" as Error and false.
bool ReadMantisReply(std::string_view Reply, AStr& Result, WStr& Error);
// Every "<item" with its "name" and "id"; the items of its "<subprojects" follow it as
// "parent/child" (and so on further down).
void ReadMantisProjects(std::string_view Result, std::vector<WStr>& Names, std::vector<WStr>& Ids);
// The "name" and, with Ids, the "id" of every "<item".
void ReadMantisItems(std::string_view Result, std::vector<WStr>& Names, std::vector<WStr>* Ids);
// The text of every "<item" (a list of strings).
void ReadMantisStrings(std::string_view Result, std::vector<WStr>& List);

// The id of the last issue the SOAP tracker created in this process; empty before the first.
WStr LastMantisIssueId();
void SetLastMantisIssueId(const WStr& Id);

}  // namespace qel
