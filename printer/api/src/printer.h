// The printer objects: one per supported printer of the last enumeration, of a class chosen by
// the printer's kind. A printer object is where every call of the API meets its printer: it keeps
// the printer's identity and print setting, its list of print jobs, its flags and counters, and
// wraps every link-library call in a logged busy-retry.
//
// Locks, outermost first: the printer lock (a job holds it from its first sent copy to its end),
// the counters lock (each image send and status poll of a job), then the job list lock, the total
// printed count lock and the notification table lock; the log's lock is innermost. All are
// recursive, so a print callback, which runs on the job's thread under the printer lock, may call
// the exports of its own printer again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "printers.h"
#include "qel/sync/sync.h"

struct KrvInquiry;

namespace pressgate {

// Further printer-object results (see codes.h for 3 to 6).
constexpr PRINTER_RET PRINTER_RET_BAD_IMAGE = 1;
constexpr PRINTER_RET PRINTER_RET_NO_MESSAGE_ID = 2;
constexpr PRINTER_RET PRINTER_RET_NO_PRINTER_FOUND = 7;
constexpr PRINTER_RET PRINTER_RET_BUSY = 8;
constexpr PRINTER_RET PRINTER_RET_PRINTING = 9;
constexpr PRINTER_RET PRINTER_RET_INITIALIZING = 10;
constexpr PRINTER_RET PRINTER_RET_STATUS_5 = 11;
constexpr PRINTER_RET PRINTER_RET_STATUS_ABOVE_5 = 12;
constexpr PRINTER_RET PRINTER_RET_ENUM_WHILE_OPEN = 13;
constexpr PRINTER_RET PRINTER_RET_ALREADY_OPEN = 14;
constexpr PRINTER_RET PRINTER_RET_NOT_OPEN = 15;
constexpr PRINTER_RET PRINTER_RET_NOT_24_BIT = 16;
constexpr PRINTER_RET PRINTER_RET_IMAGE_SIZE = 17;
constexpr PRINTER_RET PRINTER_RET_NO_DIVIDED_PRINT = 18;
constexpr PRINTER_RET PRINTER_RET_NO_THREAD = 20;
constexpr PRINTER_RET PRINTER_RET_ENDED = 21;
constexpr PRINTER_RET PRINTER_RET_PORT_BUSY = 22;

// Link-library results and printer states the printer objects look at.
constexpr int32_t KRV_GOOD = 0;
constexpr int32_t KRV_TRANSFER_ERROR = 1;
constexpr int32_t KRV_RESPONSE_ERROR = 2;
constexpr int32_t KRV_NO_PRINTER = 4;
constexpr int32_t KRV_PRINTER_BUSY = 8;
const char* KrvResultName(int32_t result);
const char* KrvStatusName(int32_t status);

struct PrinterDeviceInfo {
    int32_t ID;
    int32_t kind;
    char serial[64];  // empty for kind 0
    int32_t media;    // 1 to 7, or -1
};

// The thread of one print job. It is created held and runs its body once released, so that its
// record is in the job list before it starts.
class JobThread : public std::enable_shared_from_this<JobThread> {
  public:
    ~JobThread();
    bool Create(std::function<void()> body);  // false when the thread cannot be created
    void Release();                           // lets the body run
    bool Ended() const { return m_ended.load(); }
    bool IsCurrent() const;
    uint32_t Id() const { return m_id; }
    // Waits at most ms of station time for the body's end; a thread that ended is joined, one that
    // did not is left to end on its own (it keeps its printer object alive). A thread that was
    // never released is released with its job already ended.
    bool Join(uint64_t ms);

  private:
    std::thread m_thread;
    std::thread::id m_threadId;
    uint32_t m_id = 0;
    std::mutex m_mutex;
    std::mutex m_joinMutex;
    std::condition_variable m_cv;
    bool m_released = false;
    bool m_go = false;  // false when released without a job to run
    std::atomic<bool> m_ended{false};
};

enum JobState : int32_t {
    JOB_BEFORE_PRINT = 0,
    JOB_PRINTING = 1,
    JOB_PRINT_END = 2,
    JOB_ERROR = 3,
    JOB_CANCELED = 4
};
const char* JobStateText(int32_t state);

// Job events as the dispatcher receives them.
enum JobEvent : int {
    EVENT_READY = 0,
    EVENT_PROGRESS = 1,
    EVENT_IMAGE_READY = 6,
    EVENT_SEND_COMPLETE = 7,
    EVENT_JOB_CANCEL = 8,
    EVENT_RECOVERING = 9
};

using PrintDispatcher = void (*)(VqpPrintCallback callback, int printerNo, int event, int jobId,
                                 int done, int total, PRINTER_RET error);

struct PrintJobInfo {
    uint16_t jobId = 0;
    VqpPrintSetting setting{};
    // The job's own copies of the caller's blocks (the caller may free its blocks as soon as the
    // call returns); freed once the job's thread has read them.
    HGLOBAL image1 = nullptr;
    HGLOBAL image2 = nullptr;
    HGLOBAL image3 = nullptr;
    std::shared_ptr<void> imageCopies[3];
    std::shared_ptr<JobThread> thread;  // none once reaped
    uint32_t threadId = 0;
    PrintDispatcher dispatcher = nullptr;
    VqpPrintCallback callback = nullptr;
    int32_t state = JOB_BEFORE_PRINT;
};

// A printer's job list, in the order of the jobs' starts; every operation under its own lock.
class CPrintJobContainer {
  public:
    CPrintJobContainer();
    ~CPrintJobContainer();
    void SetNumber(int number) { m_number = number; }
    void ClearAll();
    void AddJob(const PrintJobInfo& job);
    bool FindJob(uint16_t jobId, PrintJobInfo* out);
    bool GetJobAt(size_t index, PrintJobInfo* out);
    size_t Size();
    void UpdateJobStatus(uint16_t jobId, int32_t state);
    void ClearJobThreadHandle(uint16_t jobId);
    // Frees the record's copies of the job's images (its thread has read them).
    void ReleaseJobImages(uint16_t jobId);
    void CancelAllJobs();
    bool LastJobNotPrinting();
    int CountActiveJobs();
    bool IsJobCanceled(uint16_t jobId);
    // The threads of the list's records that still have one.
    std::vector<std::pair<uint16_t, std::shared_ptr<JobThread>>> Threads();

  private:
    void Dump();  // under the lock
    int m_number = 0;
    std::vector<PrintJobInfo> m_jobs;
    CRITICAL_SECTION m_lock;
};

// Holds a critical section for a scope.
class CsLock {
  public:
    explicit CsLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(cs); }
    ~CsLock() { LeaveCriticalSection(m_cs); }
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;

  private:
    CRITICAL_SECTION* m_cs;
};

// Counted when VQP_Finish begins: link-library calls that retry on a busy printer and the job
// threads' waits give up once it changes.
std::atomic<uint32_t>& FinishCount();

class CPrinter : public CPrinterObject {
  public:
    CPrinter(CFuncTblLinkwarden& table, const PrinterDeviceInfo& info);
    ~CPrinter() override;

    // Operations common to every model.
    PRINTER_RET OpenPrinter();
    PRINTER_RET ClosePrinter();
    PRINTER_RET InitPrintSetting();
    PRINTER_RET CancelPrint();
    PRINTER_RET StopPrint();
    PRINTER_RET GetPrinterInfo(PrinterDeviceInfo* out);
    PRINTER_RET GetInquiry(KrvInquiry* out);
    PRINTER_RET SetUsbNo(int newId);
    PRINTER_RET GetPrinterError(char* text, uint32_t* detail);
    PRINTER_RET CheckPrintable();
    PRINTER_RET CheckImage(HGLOBAL image);
    PRINTER_RET SendImageAndPrint(HGLOBAL image, PrintDispatcher dispatcher,
                                  VqpPrintCallback callback);
    PRINTER_RET SendImageAndMultiPrint(HGLOBAL image1, HGLOBAL image2, PrintDispatcher dispatcher,
                                       VqpPrintCallback callback);

    // The operations that the models implement.
    virtual PRINTER_RET InitPrinterMemory() = 0;
    virtual PRINTER_RET SendPrintSetting(const VqpPrintSetting* setting) = 0;
    virtual PRINTER_RET GetPrinterStatus(int* status, int flag) = 0;
    virtual PRINTER_RET ReceivePrintedInfo(uint32_t* count) = 0;
    virtual PRINTER_RET ReceiveHeadPrintedInfo(uint32_t* count) = 0;
    virtual PRINTER_RET ReceiveVerInfo(int length, char* text, char* second, char* third) = 0;
    virtual PRINTER_RET GetPaperRemain(uint16_t* remain) = 0;
    virtual bool IsMultiPrintSize() = 0;
    virtual PRINTER_RET SendImageAndThreeDivPrint(HGLOBAL image1, HGLOBAL image2, HGLOBAL image3,
                                                  PrintDispatcher dispatcher,
                                                  VqpPrintCallback callback) = 0;
    virtual void SetDefaultSharpness() = 0;
    virtual int PrintJobThread(uint16_t jobId, int jobKind) = 0;

    const PrinterDeviceInfo& Device() const { return m_device; }
    const VqpPrintSetting& Setting() const { return m_setting; }
    bool IsOpen() const { return m_open.load(); }
    bool ReadyForSetting() const { return m_readyForSetting.load(); }
    CPrintJobContainer& Jobs() { return m_jobs; }
    // Ends the printer's job threads as a close does, with a bounded wait; false when a thread
    // did not end in time.
    bool EndJobThreads();

    std::atomic<bool> m_memoryClearFlag{false};  // marked by the export; nothing reads it

  protected:
    // One link-library call with its log lines: the entry point typed as F, repeated every
    // 500 ms while it answers busy (when retry is set) until the printer is closed or the
    // library finishes. A failure is PRINTER_RET_LINK_FAILED with the result as last error.
    // after: extra text of the result line ("" when none).
    template <class F, class... A>
    PRINTER_RET LinkWith(LinkEntry e, bool retry, const std::function<std::string()>& after,
                         A... args);
    template <class F, class... A>
    PRINTER_RET Link(LinkEntry e, bool retry, A... args) {
        return LinkWith<F>(e, retry, std::function<std::string()>(), args...);
    }
    // The raw result of one call without the retry, logged; -1 when the entry point is missing.
    template <class F, class... A>
    int32_t LinkOnce(LinkEntry e, const std::function<std::string()>& after, A... args);
    PRINTER_RET GetStatusEx(uint8_t record[14]);
    // A job record of the next job ID with the current setting; clears the close and stop
    // requests.
    PrintJobInfo NewJob(HGLOBAL image1, HGLOBAL image2, HGLOBAL image3, PrintDispatcher dispatcher,
                        VqpPrintCallback callback);
    bool CreatePrintJob(PrintJobInfo& job, int jobKind);
    // Whether the stop of a retry or a wait was asked for since the given counts.
    bool Interrupted(uint32_t closeCount, uint32_t finishCount) const;

    CFuncTblLinkwarden& m_table;
    PrinterDeviceInfo m_device;
    VqpPrintSetting m_setting{};
    CPrintJobContainer m_jobs;
    uint16_t m_nextJobId = 1;
    CRITICAL_SECTION m_printerLock;
    std::atomic<bool> m_printerHeld{false};  // a job holds the printer lock
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_readyForSetting{true};
    std::atomic<bool> m_closeRequested{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<uint32_t> m_closeCount{0};  // counted by every close
};

// The model class of printer kinds 0 and 2, base of the others: every operation of a printer.
class CPrinterKRVBrio : public CPrinter {
  public:
    CPrinterKRVBrio(CFuncTblLinkwarden& table, const PrinterDeviceInfo& info);
    ~CPrinterKRVBrio() override;

    PRINTER_RET InitPrinterMemory() override;
    PRINTER_RET SendPrintSetting(const VqpPrintSetting* setting) override;
    PRINTER_RET GetPrinterStatus(int* status, int flag) override;
    PRINTER_RET ReceivePrintedInfo(uint32_t* count) override;
    PRINTER_RET ReceiveHeadPrintedInfo(uint32_t* count) override;
    PRINTER_RET ReceiveVerInfo(int length, char* text, char* second, char* third) override;
    PRINTER_RET GetPaperRemain(uint16_t* remain) override;
    bool IsMultiPrintSize() override;
    PRINTER_RET SendImageAndThreeDivPrint(HGLOBAL image1, HGLOBAL image2, HGLOBAL image3,
                                          PrintDispatcher dispatcher,
                                          VqpPrintCallback callback) override;
    void SetDefaultSharpness() override;
    int PrintJobThread(uint16_t jobId, int jobKind) override;

    std::atomic<bool> m_autoRecovery{false};
    int PrintingCount() const { return m_printingCount.load(); }
    int32_t LastFailedJobError() const { return m_lastJobError.load(); }

  protected:
    virtual const struct RemainTable& Remain() const;
    virtual int DefaultSharpness() const;
    virtual std::vector<int> MultiPrintWidths() const { return {1536, 1832}; }

    // The total printed count refresh: true when the count grew.
    bool UpdateTotalPrintedCount();
    // A copy counts as printed only when the printer's total print count shows its sheet, so
    // that a printer that lost its prints (switched off, stopped by another job's failure) never
    // reads as having printed them. Under the counters lock.
    enum class Sheet { Made, NotMade, Unknown };
    Sheet CopyMade();  // Made: one more sheet than counted so far (and now counted)
    // Just before a copy's print starts on a printer that holds none of this library's copies:
    // the sheets made so far are not this job's.
    void CountSheetsFromNow();
    void SetPrintingCount(int count);

    // Job machinery.
    struct JobRun;
    enum class CopyStep { Next, LastCopy, Ended };
    int RunJob(JobRun& run, int divisions);  // 1 single, 2 or 3 a divided print
    CopyStep SendCopies(JobRun& run, int copyIndex, int* result);
    CopyStep PollCopy(JobRun& run, int copyIndex, int* result);
    int FinishJob(JobRun& run);
    PRINTER_RET SendDivided(JobRun& run, int copyIndex, int divisions);
    PRINTER_RET SendAndStartCopy(JobRun& run, int copyIndex);
    PRINTER_RET SendMultiImages(JobRun& run, int copyIndex);
    PRINTER_RET SendThreeImages(JobRun& run, int copyIndex);
    void PollPrintedCopy(bool* finished, PRINTER_RET* error);
    PRINTER_RET WaitPrinterRecovery(JobRun& run, int copyIndex, bool* copyFinished);
    PRINTER_RET CheckStatusForJob();
    void ReapEndedJobThreads();
    int EndJob(JobRun& run, PRINTER_RET code);
    void EndQuietly(JobRun& run);
    // Whether the copies in the printer are another job's: this job does not hold the printer
    // and another one does.
    bool OthersCopiesInPrint(const JobRun& run) const;
    bool StopOrClose(const JobRun& run) const;
    void Event(JobRun& run, int event, int done, int total, PRINTER_RET error);

  public:
    PRINTER_RET StartDividedJob(HGLOBAL image1, HGLOBAL image2, HGLOBAL image3,
                                PrintDispatcher dispatcher, VqpPrintCallback callback, int kind);

  protected:
    int m_defaultSharpness = 0;
    std::atomic<int> m_printingCount{0};
    std::atomic<int32_t> m_lastJobError{0};
    std::atomic<bool> m_stopLeftOut{false};  // a failure of the row did not stop the printer
    CRITICAL_SECTION m_countersLock;
    uint32_t m_sheetsCounted = 0;  // the printer's total count as far as copies were counted
    int m_copiesInPrinter = 0;     // copies sent and not yet counted or given up
    int m_linkFailures = 0;        // status polls in a row that failed in the link
    uint32_t m_totalPrinted = 0;
    CRITICAL_SECTION m_totalLock;
};

class CPrinterKRVCorvo : public CPrinterKRVBrio {
  public:
    using CPrinterKRVBrio::CPrinterKRVBrio;

  protected:
    const RemainTable& Remain() const override;
    int DefaultSharpness() const override;
};

class CPrinterKRVDune : public CPrinterKRVBrio {
  public:
    using CPrinterKRVBrio::CPrinterKRVBrio;

  protected:
    const RemainTable& Remain() const override;
    int DefaultSharpness() const override;
};

class CPrinterKRVEbro : public CPrinterKRVBrio {
  public:
    using CPrinterKRVBrio::CPrinterKRVBrio;
    PRINTER_RET SendImageAndThreeDivPrint(HGLOBAL image1, HGLOBAL image2, HGLOBAL image3,
                                          PrintDispatcher dispatcher,
                                          VqpPrintCallback callback) override;

  protected:
    const RemainTable& Remain() const override;
    int DefaultSharpness() const override;
    std::vector<int> MultiPrintWidths() const override { return {2444}; }
};

class CPrinterKRVEbroA : public CPrinterKRVBrio {
  public:
    using CPrinterKRVBrio::CPrinterKRVBrio;

  protected:
    const RemainTable& Remain() const override;
    int DefaultSharpness() const override;
    std::vector<int> MultiPrintWidths() const override { return {2528}; }
};

// The model object of a printer kind, or none for kinds that get no object.
std::shared_ptr<CPrinter> CreatePrinterObject(CFuncTblLinkwarden& table,
                                              const PrinterDeviceInfo& info);

// How long a job waits for one of the link library's notifications before it gives the send up
// as a transfer error, and how long a close or the library's end waits for a job thread.
constexpr uint64_t kNotificationDeadlineMs = 5 * 60 * 1000;
constexpr uint64_t kJobJoinLimitMs = 60 * 1000;
// Status polls in a row whose exchange failed before a job gives its copies up.
constexpr int kLinkFailuresTolerated = 3;

}  // namespace pressgate
