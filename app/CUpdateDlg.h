#pragma once
#include "FileServerSource.h"
#include "LanMonitor.h"
#include "SerialTransfer.h"
#include "SleepInhibitor.h"
#include "UpdatePackage.h"
#include "UpdateView.h"

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QMessageBox>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class CLabeledProgressCtrl;
class CPort;
class CTimeLabel;
class CTransparentStatic;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QueuedView;
class WorkerStop;
class WorkerThread;

// The main window and the owner of the update session: the connection
// settings, the armed road with its one worker, the Start and Cancel
// handlers, and the progress display that the workers feed.
class CUpdateDlg : public QDialog, public UpdateView
{
    Q_OBJECT
public:
    // Control identifiers of the dialog template (object names are their numbers).
    enum ControlId {
        IDOK = 1, IDCANCEL = 2,
        IDC_SERIAL = 1000, IDC_LAN = 1001, IDC_BAUDRATE = 1002,
        IDC_COM1 = 1003, IDC_COM2 = 1004, IDC_COM3 = 1005, IDC_COM4 = 1006,
        IDC_IPADDRESS = 1007, IDC_PORT = 1008, IDC_BAUD_LABEL = 1009, IDC_IP_LABEL = 1010,
        IDC_SERIAL_FRAME = 1011, IDC_LAN_FRAME = 1012, IDC_PORT_LABEL = 1013,
        IDC_PROGRESS_FILE = 1017, IDC_PROGRESS_TOTAL = 1018,
        IDC_FILE_LABEL = 1019, IDC_TOTAL_LABEL = 1020, IDC_STATIC_INFO = 1021,
        IDC_MODEL = 1022, IDC_TIME = 1024, IDC_FIRMWARE = 1031, IDC_RELEASE = 1033,
        IDC_PICTURE = 1034,
    };
    static constexpr int IDM_ABOUTBOX = 0x0010;

    // Message boxes and the modal dialogs of the session go through these two
    // functions, so that tests can answer them and see their texts.
    using MessageBoxHandler = std::function<QMessageBox::StandardButton(
        QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons)>;
    using DialogRunner = std::function<int(QDialog &dialog)>;

    // The session's waits; the defaults are the program's.
    struct Timings
    {
        std::chrono::milliseconds rebootWait{6000};  // after "REBOOT"
        std::chrono::milliseconds lanResetWait{3000}; // before the file server restarts
        std::chrono::milliseconds serialPoll = SerialTransfer::PollInterval;
        LanMonitor::Timing lanMonitor{}; // the LAN monitor's polls and stall count
    };

    explicit CUpdateDlg(QWidget *parent = nullptr);
    ~CUpdateDlg() override;

    // Before OnInitDialog: where "version.txt" and the Update folder are
    // looked for (the executable's folder by default), and the waits.
    void SetExeFolder(const QString &folder);
    void SetTimings(const Timings &timings) { m_timings = timings; }
    void SetMessageBoxHandler(MessageBoxHandler handler) { m_messageBox = std::move(handler); }
    void SetDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }
    // The bus of the sleep inhibitor (the system bus by default); tests pass a private one.
    void SetSleepInhibitorBus(const QString &address) { m_sleepInhibitor = std::make_unique<SleepInhibitor>(address); }

    bool OnInitDialog();   // fills the dialog and arms the serial road; once
    void DestroyWindow();  // stops everything and frees the port; idempotent
    int DoModal();         // OnInitDialog, then the modal loop

    QWidget *Control(int id) const { return m_controls.value(id); }
    bool UpdateData(bool saveAndValidate);

    // Session handlers.
    void OnOK();
    void OnCancel();
    void OnSerial();
    void OnLan();
    void OnComPort();
    void OnBaudRateSelected(int index);
    void OnBaudRateEdited();
    void OnSysCommand(int command);
    void ArmSerialLink();

    // The command dialogue with the instrument (on the Start helper thread).
    QString QueryModel();
    int SetEcho(const QString &mode);
    bool SetEchoOnce();
    QString QueryHardwareId();
    int SendHostIdentity();
    int SendUpdateCommand(const QString &command);

    // The LAN monitor (on its worker thread) and the two size helpers it uses.
    static int LanMonitorThread(CUpdateDlg *dialog, QueuedView &view, WorkerStop &stop);
    void RunLanMonitor(QueuedView &view, WorkerStop &stop);
    int ServedFileSize(QString name);
    int BytesIntoCurrentFile(const LanMonitor::ServedNames &names, int k);

    // Package: the descriptor at initialisation, the check with the sizes.
    void ReadVersionFile();
    bool CheckPackage(UpdateView &view);
    static QString RecordChecksum(QString dataField) { return SerialTransfer::RecordChecksum(dataField); }

    // UpdateView, applied directly on the GUI thread; workers reach these
    // through a QueuedView tagged with their generation.
    void SetFileLabel(const QString &text) override;
    void SetTotalLabel(const QString &text) override;
    void SetInfoText(const QString &text) override;
    void SetFileRange(int lower, int upper) override;
    void SetFilePos(int pos) override;
    void SetTotalRange(int lower, int upper) override;
    void SetTotalPos(int pos) override;
    void TimeSetTotal(double bytes) override;
    void TimeStart() override;
    void TimeAddProgress(double bytes) override;
    void TimeReset() override;
    void LockControls() override;
    void ResetUi() override;
    void ShowError(const QString &text) override;
    void ShowUpdateSuccess() override;
    void EndDialog() override;

    // State the tests and the LAN road look at.
    bool IsWorkerRunning() const { return m_pWorkerThread != nullptr; }
    bool IsWorkerBusy() const { return m_bWorkerBusy.load(); }
    bool IsSleepInhibited() const { return m_sleepInhibitor->IsHeld(); }
    CPort &Port() { return *m_pPort; }
    const QString &Model() const { return m_strModel; }
    const QString &BaudRate() const { return m_strBaudRate; }
    int ComPort() const { return m_nComPort; }
    unsigned TcpPort() const { return m_nTcpPort; }
    int Connection() const { return m_nConnection; }
    SerialPackage PackageSnapshot() const;

public slots:
    void reject() override; // Esc and the close box go to OnCancel

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    enum class StartOutcome { StayIdle, ResetUi, StartWorker };

    void CreateControls();
    void CreateFonts();
    void ConnectHandlers();
    void SetEnabled(std::initializer_list<int> ids, bool enabled);
    void EnableSerialControls();
    void EnableLanControls();

    // Workers: at most one, stopped at once and joined before anything else
    // touches the port; its queued calls are dropped after the stop.
    using WorkerBody = std::function<void(QueuedView &view, WorkerStop &stop)>;
    void StartWorker(WorkerBody body);
    void StopWorker();
    void StartSerialWorker(bool reopenPort);
    void RunSerialUpdate(UpdateView &view, WorkerStop &stop, const SerialPackage &package);

    // Runs a blocking task on a helper thread; the GUI thread keeps painting
    // but takes no input until it ends.
    void RunBlocking(const std::function<void(QueuedView &view)> &task);
    void StartSerial();
    StartOutcome SerialStartSequence(QueuedView &view);
    // onFailure: the outcome after an exception (the port is closed then).
    StartOutcome StartGuarded(QueuedView &view, const std::function<StartOutcome()> &steps,
                              StartOutcome onFailure = StartOutcome::StayIdle);
    void ClosePort(); // closes only an open link, as every close of the session
    // A Morvex instrument with a package for another model: shows the
    // incompatibility dialog, closes the port and answers true.
    bool RefuseIncompatible(QueuedView &view, const QString &model);
    QString ConnectionMessage(const QString &model) const;

    // The LAN road's share (CUpdateDlg_Lan.cpp).
    void StartLan();
    StartOutcome LanStartSequence(QueuedView &view, const QString &address);
    void ArmLanRoad();
    void RearmLanAfterReset();
    void StartLanMonitor();
    bool StartFileServer(); // serves the Update folder; false when it cannot listen
    void StopFileServer();
    void CancelFileServer();
    void PauseWithoutInput(std::chrono::milliseconds duration);
    LanMonitor::FileSizeFunction ServedFileSizeLookup() const;

    // Keeps the machine awake from LockControls until the dialog is idle again
    // or the update has ended.
    void HoldSleepInhibitor();
    void ReleaseSleepInhibitor();

    // abortOnStop: a box that a worker waits for, closed when the worker is stopped.
    QMessageBox::StandardButton MessageBox(QMessageBox::Icon icon, const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           bool abortOnStop = false);
    int RunDialog(QDialog &dialog);

    // Session fields.
    std::unique_ptr<WorkerThread> m_pWorkerThread;
    std::atomic<bool> m_bWorkerBusy{false};
    std::unique_ptr<CPort> m_pPort;
    QString m_strUpdateDir;
    QString m_strModel = QStringLiteral("Tavrin");
    int m_nSizeGui = 0;
    int m_nSizeApp = 0;
    int m_nSizeFracN = 0;
    int m_nSizeDigiZf = 0;
    int m_nSizeNewVers = 0;
    int m_nFilesExpected = 5;

    // Window members.
    QFont m_fontModel;
    QFont m_fontVersion;
    QFont m_fontInfo;
    QLabel *m_picBackground = nullptr;
    CTransparentStatic *m_lblRelease = nullptr;
    CTransparentStatic *m_lblFirmware = nullptr;
    CTransparentStatic *m_lblStatus = nullptr;
    CTransparentStatic *m_lblModel = nullptr;
    CTimeLabel *m_timeLabel = nullptr;
    QComboBox *m_cbBaudRate = nullptr;
    CLabeledProgressCtrl *m_progressTotal = nullptr;
    CLabeledProgressCtrl *m_progressFile = nullptr;
    QLineEdit *m_ipAddress = nullptr;

    // Bound settings.
    QString m_strBaudRate;
    int m_nComPort = -1;
    unsigned m_nTcpPort = 0;
    int m_nConnection = -1;

    QHash<int, QWidget *> m_controls;
    QButtonGroup *m_connectionGroup = nullptr;
    QButtonGroup *m_comGroup = nullptr;
    UpdatePackage m_package;
    UpdatePackage m_lanPackage; // the LAN monitor's copy; written only while no worker runs
    FileServerSource m_lanSource; // what the LAN monitor follows: every client, or the instrument after Start
    Timings m_timings;
    MessageBoxHandler m_messageBox;
    DialogRunner m_runDialog;
    quint64 m_nWorkerGeneration = 0;  // GUI thread only
    QPointer<QMessageBox> m_workerBox; // a box a worker waits for
    bool m_bInitialised = false;
    bool m_bDestroyed = false;
    bool m_bStarting = false;
    std::unique_ptr<SleepInhibitor> m_sleepInhibitor = std::make_unique<SleepInhibitor>();
    bool m_bInhibitTried = false; // one attempt per busy period
};
