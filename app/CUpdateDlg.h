#pragma once
#include "app/ConnectionSettings.h"
#include "app/UpdateController.h"
#include "controls/CIPAddressCtrl.h"
#include "release/UpdatePackage.h"
#include "session/SerialTransfer.h"
#include "session/UpdateEvents.h"

#include <QDialog>
#include <QFont>
#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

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

// The main window: one face of the update engine. It gathers the connection
// settings and hands them to its UpdateController, which arms the roads and
// runs the engine; it maps the engine's events onto its labels, bars and
// boxes (queued to the GUI thread and dropped once the run that sent them has
// been stopped), and answers the engine's questions with message boxes.
class CUpdateDlg : public QDialog, public UpdateEvents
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

    // Message boxes and the modal dialogs of the dialog go through these two
    // functions, so that tests can answer them and see their texts.
    using MessageBoxHandler = std::function<QMessageBox::StandardButton(
        QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons)>;
    using DialogRunner = std::function<int(QDialog &dialog)>;

    // The waits of an update, the engine's and the dialog's own in one.
    using Timings = UpdateController::Timings;

    explicit CUpdateDlg(QWidget *parent = nullptr);
    ~CUpdateDlg() override;

    // Before OnInitDialog: where "version.txt" and the Update folder are
    // looked for (the executable's folder by default), and the waits.
    void SetExeFolder(const QString &folder);
    void SetTimings(const Timings &timings) { m_controller.SetTimings(timings); }
    void SetMessageBoxHandler(MessageBoxHandler handler) { m_messageBox = std::move(handler); }
    void SetDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }
    // The bus of the sleep inhibitor (the system bus by default); tests pass a private one.
    void SetSleepInhibitorBus(const QString &address) { m_controller.SetSleepInhibitorBus(address); }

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

    // Package: the descriptor and the check at initialisation.
    void ReadVersionFile();
    bool CheckPackage();
    static QString RecordChecksum(QString dataField) { return SerialTransfer::RecordChecksum(dataField); }

    // The dialog's own display, which the engine's events drive.
    void SetFileLabel(const QString &text);
    void SetTotalLabel(const QString &text);
    void SetInfoText(const QString &text);
    void LockControls();
    void ResetUi();

    // UpdateEvents: what the engine observed, applied on the GUI thread (the
    // engine's events reach these through a QueuedFace tagged with the run).
    void StatusChanged(const UpdateStatus &status) override;
    void Asked(const UpdateQuestion &question, std::shared_ptr<FaceReply> reply) override;
    void StartEnded(UpdateResult result) override;
    void TransferBegun(qint64 totalBytes) override;
    void FileStarted(const QString &name, qint64 size) override;
    void ProgressMade(const UpdateProgress &progress) override;
    void Stalled() override;
    void FreshAttempt() override;
    void Finished(UpdateResult result, const QString &error) override;

    // State the tests and the LAN road look at.
    bool IsWorkerRunning() const { return m_controller.IsRunning(); }
    bool IsWorkerBusy() const { return m_controller.IsBusy(); }
    bool IsStarting() const { return m_controller.IsStarting(); }
    bool IsSleepInhibited() const { return m_controller.IsSleepInhibited(); }
    CPort &Port() { return m_controller.Engine().Port(); }
    UpdateSession &Engine() { return m_controller.Engine(); }
    const QString &Model() const { return m_strModel; }
    const QString &BaudRate() const { return m_strBaudRate; }
    int ComPort() const { return m_nComPort; }
    unsigned TcpPort() const { return m_nTcpPort; }
    int Connection() const { return m_nConnection; }

public slots:
    void reject() override; // Esc and the close box go to OnCancel

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The control table and the fonts (CUpdateDlg_Layout.cpp).
    void CreateControls();
    void CreateFonts();
    void ConnectHandlers();
    void ConnectController();
    void SetEnabled(std::initializer_list<int> ids, bool enabled);
    void EnableSerialControls();
    void EnableLanControls();
    // The bound settings and the address, typed for the controller.
    ConnectionSettings Settings() const;
    // The entries as they are now, for the data exchange's check.
    ConnectionSettings Entered() const;

    // Start: the controller runs the command dialogue; input is taken
    // meanwhile (Cancel asks as in a transfer).
    void StartSerial();
    void StartLan();
    // A serial Start that failed leaves the dialog idle without re-arming:
    // the controls that Start locked are free again.
    void UnlockAfterFailedStart();
    void CancelUpdate(); // "Cancel Update?" answered Yes
    // An update that ends by itself (success or failure) takes an open
    // "Cancel Update?" with it: it would ask about nothing, or keep the
    // program alive behind a closed dialog.
    void CloseCancelQuestion();

    // abortOnStop: a box that a run waits for, closed when the run is stopped.
    // holder: where the box is known while it is open.
    QMessageBox::StandardButton MessageBox(QMessageBox::Icon icon, const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                           bool abortOnStop = false, QPointer<QDialog> *holder = nullptr);
    int RunDialog(QDialog &dialog, bool abortOnStop = false);

    // The engine, the file server and the runs: everything without a widget.
    UpdateController m_controller{*this};
    QString m_strUpdateDir;
    QString m_strModel = QStringLiteral("Tavrin");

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
    CIPAddressCtrl *m_ipAddress = nullptr;

    // Bound settings.
    QString m_strBaudRate;
    int m_nComPort = -1;
    unsigned m_nTcpPort = 0;
    int m_nConnection = -1;

    QHash<int, QWidget *> m_controls;
    QButtonGroup *m_connectionGroup = nullptr;
    QButtonGroup *m_comGroup = nullptr;
    UpdatePackage m_package;
    MessageBoxHandler m_messageBox;
    DialogRunner m_runDialog;
    QPointer<QDialog> m_workerBox; // a box or dialog a run waits for
    QPointer<QDialog> m_cancelQuestion; // "Cancel Update?" while it is open
    bool m_bInitialised = false;
    bool m_bDestroyed = false;
    bool m_bClosing = false;       // OnCancel came from the close box
    bool m_bEnded = false;         // the update has succeeded
    // The display as the engine's progress last set it.
    QString m_strCurrentFile;     // the file label of the attempt
    UpdateProgress m_shown;
};
