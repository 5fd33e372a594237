#pragma once
// The report's small thread-safe lists: ordered name/content fields (report header and sections,
// additional mail and upload fields, the assistant form cache) and the extra files sent with a report.
//
// A list may be tied to a parent: the exception whose report it is part of (every change marks the
// exception modified, and Lock/Unlock bracket its update count so a batch gives one change event), or
// the settings whose text it mirrors (every change is written back at once:
//   AddFields:  name=content|name=content...
//   AddAttachs: originalFile>sendAsFileName>zipFile>fieldName|...).
// Parents are not owned: an owner that goes away clears itself from its lists first, so a list that
// outlives its owner stops writing back.
//
// Each list has its own recursive mutex (Lock/Unlock nest): every operation but GetItemCount and the
// parent and flag setters holds it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "report/qelstrings.h"

namespace qel {

// What a fields list needs of the exception it belongs to.
class IQEFieldsExceptionParent {
 public:
  virtual ~IQEFieldsExceptionParent() = default;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void SetModified() = 0;
};

// What a list needs of the settings whose text it mirrors.
class IQESettingsTextWriter {
 public:
  virtual ~IQESettingsTextWriter() = default;
  virtual void WriteSettingText(std::string_view Key, const WStr& Text) = 0;
};

class IQEFields {
 public:
  virtual ~IQEFields() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual int32_t GetItemCount() = 0;
  virtual WStr GetItem(int32_t Index) = 0;
  virtual void SetItem(int32_t Index, const WStr& Name) = 0;
  virtual int32_t FindItem(const WStr& Name) = 0;
  virtual WStr GetContent(const WStr& Name) = 0;
  virtual void SetContent(const WStr& Name, const WStr& Content) = 0;
  virtual void Add(const WStr& Name, const WStr& Content) = 0;
  virtual void Insert(int32_t Index, const WStr& Name, const WStr& Content) = 0;
  virtual void Delete(int32_t Index) = 0;
  virtual void Delete(const WStr& Name) = 0;
  virtual std::shared_ptr<IQEFields> Clone() = 0;
};

class IQEFieldsEx {
 public:
  virtual ~IQEFieldsEx() = default;
  virtual void ClearExcParent() = 0;
  virtual void ClearMesParent() = 0;
  virtual void SetAddIndex(int32_t Index) = 0;
  virtual void AcceptData(bool Accept) = 0;
};

class TIQEFields : public IQEFields, public IQEFieldsEx {
 public:
  TIQEFields(IQEFieldsExceptionParent* ExcParent, IQESettingsTextWriter* MesParent);
  void Lock() override;
  void Unlock() override;
  int32_t GetItemCount() override;
  WStr GetItem(int32_t Index) override;
  void SetItem(int32_t Index, const WStr& Name) override;
  int32_t FindItem(const WStr& Name) override;
  WStr GetContent(const WStr& Name) override;
  void SetContent(const WStr& Name, const WStr& Content) override;
  void Add(const WStr& Name, const WStr& Content) override;
  void Insert(int32_t Index, const WStr& Name, const WStr& Content) override;
  void Delete(int32_t Index) override;
  void Delete(const WStr& Name) override;
  std::shared_ptr<IQEFields> Clone() override;
  void ClearExcParent() override;
  void ClearMesParent() override;
  void SetAddIndex(int32_t Index) override;
  void AcceptData(bool Accept) override;
  // Ties the list to settings after it was filled (loading does not write back).
  void SetMesParent(IQESettingsTextWriter* Parent);
  int32_t AddIndex();
  // "name=content|..." as written back.
  WStr SettingText();

 private:
  struct TItem {
    WStr name, content;
  };
  void Changed();
  int32_t Find(const WStr& Name) const;

  std::recursive_mutex FSection;
  IQEFieldsExceptionParent* FExcParent;   // not owned
  IQESettingsTextWriter* FMesParent;      // not owned; guarded by FSection
  std::vector<TItem> FItems;              // guarded by FSection
  int32_t FAddIndex = 0;                  // guarded by FSection
  bool FAcceptData = false;
};

class IQEAttachments {
 public:
  virtual ~IQEAttachments() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual int32_t GetItemCount() = 0;
  virtual bool GetItem(int32_t Index, WStr& OriginalFile, WStr& SendAsFileName, WStr& ZipFile,
                       WStr& FieldName) = 0;
  virtual void Add(const WStr& OriginalFile, const WStr& SendAsFileName = WStr(), const WStr& ZipFile = WStr(),
                   const WStr& FieldName = WStr()) = 0;
  virtual bool Delete(const WStr& OriginalFile) = 0;
  virtual void Clear() = 0;
  virtual std::shared_ptr<IQEAttachments> Clone() = 0;
};

class IQEAttachmentsEx {
 public:
  virtual ~IQEAttachmentsEx() = default;
  virtual void ClearParent() = 0;
};

class TIQEAttachments : public IQEAttachments, public IQEAttachmentsEx {
 public:
  explicit TIQEAttachments(IQESettingsTextWriter* Parent);
  void Lock() override;
  void Unlock() override;
  int32_t GetItemCount() override;
  bool GetItem(int32_t Index, WStr& OriginalFile, WStr& SendAsFileName, WStr& ZipFile, WStr& FieldName) override;
  void Add(const WStr& OriginalFile, const WStr& SendAsFileName = WStr(), const WStr& ZipFile = WStr(),
           const WStr& FieldName = WStr()) override;
  bool Delete(const WStr& OriginalFile) override;
  void Clear() override;
  std::shared_ptr<IQEAttachments> Clone() override;
  void ClearParent() override;
  void SetParent(IQESettingsTextWriter* Parent);
  // "original>sendAs>zip>field|..." as written back.
  WStr SettingText();

 private:
  struct TItem {
    WStr originalFile, sendAsFileName, zipFile, fieldName;
  };
  void Changed();

  std::recursive_mutex FSection;
  IQESettingsTextWriter* FParent;  // not owned; guarded by FSection
  std::vector<TItem> FItems;       // guarded by FSection
};

std::shared_ptr<IQEAttachments> NewAttachments();

// The lists of the setting texts, filled and then tied to their settings.
std::shared_ptr<TIQEFields> FieldsFromSettingText(const WStr& Text, IQESettingsTextWriter* Parent);
std::shared_ptr<TIQEAttachments> AttachmentsFromSettingText(const WStr& Text, IQESettingsTextWriter* Parent);

}  // namespace qel
