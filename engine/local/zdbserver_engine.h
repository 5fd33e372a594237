#pragma once
// The engine manager of a process that serves the engine's protocol over TCP: the listener and its
// cache of connection threads (zdbserver_thread.h), the server's settings, the address checks, the
// session-table operations of the server's sessions (zdbserver_session.h), the dead-session check,
// the job scheduler and the server log.
//
// States (Open / Close, inherited): created (settings at their defaults, timers off, socket closed)
// -> started by Open: log session and job-manager session logged in as the System user, the jobs due
// at start started, the listener open, both timers running; a failing start undoes itself and raises
// -> stopped by Close: job timer off, running jobs waited for (with a bound), dead-session timer off,
// listener closed and every connection thread ended, system sessions freed, every session left freed.
//
// Settings are plain and read where they are used: Address, Port and ThreadCacheSize when listening
// starts, DeadSessionInterval when the timer starts, Timeout when a connection thread is made, the
// rest at each use. Change them only while the server is stopped (the address lists, EncryptedOnly and
// the dead-session limits are read under FSettingsLock and may change while it runs).
//
// Threads that enter: the owner's (Open, Close, counts, disconnect, remove, job switches), the accept
// thread (a new connection), every connection thread, the dead-session timer, the job timer and every
// job thread. FLogSection serialises the server log; the job-manager session's table lock serialises
// the scheduler, WaitForJobs and the job switches. Events run on the thread that causes them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/client/zdbcomms.h"
#include "engine/client/zdbengine.h"
#include "engine/client/zdbsocket_component.h"
#include "engine/foundation/zdbcommon_event.h"
#include "engine/local/zdbserver_session.h"

namespace zdb {

class TZDBJob;
class TZDBMemoryStream;
class TZDBServerThread;

using TZDBServerSessionManagerEvent =
    std::function<void(TZDBServerSessionManagerEventType EventType, TZDBServerSessionManager& SessionManager)>;
using TZDBServerSessionManagerLoginEvent =
    std::function<void(const String& UserName, const String& UserPassword, const String& ProcessName, int32_t ThreadID,
                       Currency ReleaseNumber, int32_t BuildNumber, bool& AllowLogin)>;
using TZDBServerEngineManagerProcedureEvent = std::function<void(TZDBServerEngineManagerProcedure& ServerProcedure)>;
using TZDBServerEngineManagerTraceEvent =
    std::function<void(Currency ClientVersion, int32_t ClientBuild, const String& ClientType, const String& ClientAddress,
                       const String& ClientProcessName, const String& ClientName, const String& ClientDescription,
                       int32_t ClientThreadID, bool ClientEncrypted, const TZDBCommsTrace& Trace)>;

// What the frames of the server's connections need of the engine's settings.
class TZDBServerCommsSettings : public TZDBCommsSettings {
 public:
  explicit TZDBServerCommsSettings(TZDBEngineManagerSettings& Settings) : FSettings(Settings) {}
  int32_t GetCharacterSet() const override { return FSettings.GetCharacterSet(); }
  const TZDBDigest& GetSignatureDigest() const override { return FSettings.GetSignatureDigest(); }
  const TZDBDigest& GetCommsEncryptionPasswordDigest() const override {
    return FSettings.GetCommsEncryptionPasswordDigest();
  }
  bool ValidateSignature(const TZDBDigest& DigestToValidate) const override {
    return FSettings.ValidateSignature(DigestToValidate);
  }
  int32_t GetMaxFrameSize() const override { return MaxFrameSize; }

  // The largest frame a client may send; nothing is allocated for a frame beyond the bytes that came.
  int32_t MaxFrameSize = TZDBCommsDefaultSettings::DefaultMaxFrameSize;

 private:
  TZDBEngineManagerSettings& FSettings;
};

// Runs one scheduled job in a job session of its own; frees itself when it ends.
class TZDBServerJobThread : public TZDBThread {
 public:
  // JobID names the job in the job-manager session's configuration, whatever its name by the end.
  TZDBServerJobThread(TZDBServerEngineManager& EngineManagerToUse, int32_t JobID, const String& JobName,
                      const String& JobDescription, const String& RunUserName);
  TZDBServerEngineManager& GetEngineManager() const { return FEngineManager; }
  int32_t GetJobID() const { return FJobID; }
  const String& GetJobName() const { return FJobName; }

 protected:
  void Execute() override;

 private:
  // The name the job with FJobID has in Session's configuration now; LastName when it is gone.
  String CurrentJobName(TZDBLocalSessionManager& Session, const String& LastName) const;

  TZDBServerEngineManager& FEngineManager;
  int32_t FJobID;
  String FJobName;
  String FJobDescription;
  String FRunUserName;
};

class TZDBServerEngineManager : public TZDBEngineManager {
 public:
  static constexpr const char16_t* DefaultName = u"ZDBSrvr";
  static constexpr const char16_t* DefaultDescription = u"ZenvolyDB Server";
  static constexpr int32_t DefaultPort = 12010;
  static constexpr int32_t DefaultThreadCacheSize = 10;
  static constexpr int32_t DefaultTimeout = 180;
  static constexpr int32_t DefaultDeadSessionInterval = 30;
  static constexpr int32_t DefaultDeadSessionExpiration = 300;
  static constexpr int32_t DefaultMaxDeadSessions = 64;
  static constexpr uint32_t JobTimerInterval = 60000;
  static constexpr int32_t DefaultJobStopWait = 60;
  // AcquireServerSession and the session-table operations: about a minute of tries.
  static constexpr uint32_t SessionWaitCount = 3000;
  static constexpr uint32_t SessionWaitTime = 10;
  static constexpr uint32_t DeadSessionWaitCount = 100;

  TZDBServerEngineManager();
  // Stops the server first.
  ~TZDBServerEngineManager() override;

  // ---- settings ----
  String Name = DefaultName;
  String Description = DefaultDescription;
  String Address;
  // 0 listens on a port the system chooses (GetListeningPort tells which).
  int32_t Port = DefaultPort;
  int32_t ThreadCacheSize = DefaultThreadCacheSize;
  int32_t Timeout = DefaultTimeout;                          // seconds
  int32_t DeadSessionInterval = DefaultDeadSessionInterval;  // seconds
  bool RunJobs = false;
  String JobRunCategory;
  bool Tracing = false;
  // Seconds the stop waits for running jobs before it cancels them and goes on; 0 or less: no limit.
  int32_t JobStopWait = DefaultJobStopWait;
  // Reconnecting by the client's process name, session name and thread identifier instead of the
  // session's unique identifier (which clients before 2.16 do not have). Anyone who can see those
  // three values could take a session over, so it is off unless a site needs such old clients.
  bool AllowLegacyReconnect = false;

  int32_t GetDeadSessionExpiration() const { return FDeadSessionExpiration.load(); }
  void SetDeadSessionExpiration(int32_t Value) { FDeadSessionExpiration.store(Value); }
  int32_t GetMaxDeadSessions() const { return FMaxDeadSessions.load(); }
  void SetMaxDeadSessions(int32_t Value) { FMaxDeadSessions.store(Value); }
  bool GetEncryptedOnly() const { return FEncryptedOnly.load(); }
  void SetEncryptedOnly(bool Value) { FEncryptedOnly.store(Value); }
  // Masks of addresses; "*" stands for any run of characters, compared ignoring case.
  std::vector<String> GetAuthorizedAddresses() const;
  void SetAuthorizedAddresses(std::vector<String> Value);
  std::vector<String> GetBlockedAddresses() const;
  void SetBlockedAddresses(std::vector<String> Value);
  TZDBServerCommsSettings& GetCommsSettings() { return FCommsSettings; }
  TZDBServerSocket& GetServerSocket() const { return *FServerSocket; }

  // ---- events ----
  TZDBServerSessionManagerEvent OnSessionManagerEvent;
  TZDBServerSessionManagerLoginEvent OnSessionManagerLoginEvent;
  TZDBServerEngineManagerProcedureEvent OnServerEngineManagerProcedureEvent;
  TZDBServerEngineManagerTraceEvent OnServerEngineManagerTraceEvent;

  // ---- state ----
  // Whole seconds since listening started; -1 while the socket is not open.
  int64_t GetUpTime() const;
  // The port the listener is bound to; 0 while it is not open.
  int32_t GetListeningPort() const;
  // Server user sessions in the table, connected or not / connected only.
  int32_t GetSessionCount();
  int32_t GetConnectedSessionCount();

  // An address is admitted when a mask of the authorized list matches it and none of the blocked
  // list does. IPv4 addresses in the IPv6 mapped form (::ffff:a.b.c.d) are compared as a.b.c.d.
  bool CheckAddress(const String& RemoteAddress) const;
  // "*" stands for any run of characters; ASCII letters compare ignoring case.
  static bool MaskMatches(StringView Mask, StringView Text);
  static String NormalizeAddress(StringView RemoteAddress);

  // ---- the server log ----
  // Category 0 information, 1 warning, 2 error. Nothing before the log session exists.
  void LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                      StringView EventDescription);
  void HandleServerException(const std::exception& E, int32_t FunctionCode);

  // ---- sessions ----
  // Creates, opens and connects a session for the thread, reading the session settings that follow
  // the client's identity in Settings; the session comes back locked.
  TZDBServerUserSessionManager* ConnectServerSession(TZDBMemoryStream& Settings, TZDBServerThread& SessionThread);
  // The user session of a handle (locked when AcquireLock; 506 when it cannot be locked); null when
  // the handle names none.
  TZDBServerUserSessionManager* AcquireServerSession(int32_t Handle, bool AcquireLock);
  // Attaches the dead or busy session of Handle to the thread when the thread's client proves it is
  // that session's client.
  bool ReconnectServerSession(TZDBServerThread& SessionThread, int32_t Handle);
  // Detaches the session; one that is not logged in is also closed and freed. With OnlyThread, only a
  // session still attached to that thread is touched (false otherwise). Never raises.
  bool DisconnectServerSession(int32_t Handle, TZDBServerThread* OnlyThread = nullptr);
  // Logs out, detaches, closes and frees the session. Never raises.
  bool RemoveServerSession(int32_t Handle);
  // One pass of the dead-session check (the timer's handler).
  void CheckDeadSessions();

  // ---- jobs ----
  void EnableJob(StringView JobName) override;
  void EnableJobs() override;
  void DisableJob(StringView JobName) override;
  void DisableJobs() override;
  bool JobEnabled(StringView JobName) override;
  void ScheduleJobs(bool IsStartup);
  // Running job threads.
  int32_t GetRunningJobs() const { return FRunningJobs.load(); }

  // ---- events ----
  virtual void DoSessionManagerEvent(TZDBServerSessionManagerEventType EventType,
                                     TZDBServerSessionManager& SessionManager);
  virtual void DoSessionManagerLogin(const String& UserName, const String& UserPassword, const String& ProcessName,
                                     int32_t ThreadID, Currency ReleaseNumber, int32_t BuildNumber, bool& AllowLogin);
  virtual void DoServerProcedure(TZDBServerEngineManagerProcedure& ServerProcedure);
  void DoServerTrace(TZDBServerThread& Thread, const TZDBCommsTrace& Trace);

  // Used by the job threads.
  void JobThreadStarted();
  void JobSessionStarted(TZDBServerJobSessionManager& Session);
  void JobSessionEnded(TZDBServerJobSessionManager& Session);
  // Clears the running mark of the job of JobID (found by its ID: it may have been renamed meanwhile).
  void JobThreadEnded(int32_t JobID, bool PrepareError);
  // The process name of the server's own sessions: computer name, ":" and the process identifier.
  String GetProcessName() const;

 protected:
  void InternalOpen() override;
  void InternalClose() override;

 private:
  void StartListening();
  void StopListening();
  void WaitForJobs();
  // True when no job runs any more; TimeoutMS < 0 waits without a limit.
  bool WaitForRunningJobs(int64_t TimeoutMS);
  // Frees every user session left, each closed first (the connection threads have ended).
  void FreeUserSessions();
  std::unique_ptr<TZDBServerSystemSessionManager> NewSystemSession(const String& SessionName,
                                                                   const String& SessionDescription);
  void FreeSystemSession(std::unique_ptr<TZDBServerSystemSessionManager>& Session);
  // Runs Work on the job-manager session under its lock (no limit on the wait).
  void WithJobSession(const std::function<void(TZDBServerSystemSessionManager&)>& Work);
  // Closes and frees a session that this thread holds locked, releasing its lock.
  void FreeLockedSession(TZDBServerUserSessionManager* Session);
  // Logs out, (disconnects,) closes and frees a session this thread holds locked; every step is tried,
  // and the first failure is raised after the session is gone.
  void RemoveLockedSession(TZDBServerUserSessionManager* Session, bool Disconnect);

  std::atomic<int32_t> FDeadSessionExpiration{DefaultDeadSessionExpiration};
  std::atomic<int32_t> FMaxDeadSessions{DefaultMaxDeadSessions};
  std::atomic<bool> FEncryptedOnly{false};
  mutable std::mutex FSettingsLock;
  std::vector<String> FAuthorizedAddresses;  // guarded by FSettingsLock
  std::vector<String> FBlockedAddresses;     // guarded by FSettingsLock
  TZDBServerCommsSettings FCommsSettings;
  std::unique_ptr<TZDBServerSocket> FServerSocket;
  std::atomic<int64_t> FStartTime{0};
  std::atomic<bool> FListening{false};
  std::unique_ptr<TZDBThreadTimer> FDeadSessionTimer;
  std::unique_ptr<TZDBThreadTimer> FJobTimer;
  TZDBCriticalSection FLogSection;
  std::unique_ptr<TZDBServerSystemSessionManager> FLogSessionManager;  // written only by Open / Close
  std::unique_ptr<TZDBServerSystemSessionManager> FJobSessionManager;  // written only by Open / Close
  std::atomic<int32_t> FRunningJobs{0};
  std::mutex FJobsLock;
  std::condition_variable FJobsChanged;
  std::set<TZDBServerJobSessionManager*> FJobSessions;  // guarded by FJobsLock
  bool FCancellingJobs = false;                         // guarded by FJobsLock
};

}  // namespace zdb
