// The Commissioning page: a plan run on the connected encoder by the procedures' commissioning
// step machine, the same one tarvo-cli runs, so both reach the same verdicts. Here are only the
// window's sides of it: the plan's file dialog, the table of steps, the verdict, and the timer that
// takes one step each time the step's wait is over, so the window stays responsive and no handler
// waits inside another.
#include "K310_7K_Velcor_SPI_Main.h"

#include "CommissioningPlan.h"
#include "FiguresText.h"
#include "K310_BiSS_bidirectional.h"
#include "QtRoutines.h"
#include "SystemInfo.h"

#include <filesystem>

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidgetItem>

namespace {

// Column indices of the steps table, left to right: the step's name, its figures, its limits and
// its verdict (or "running …" / "not run" while none is known).
enum TStepColumn { kColumnStep, kColumnFigures, kColumnLimits, kColumnVerdict };

const QString kPlanFilter = QStringLiteral("Commissioning plans (*.json);;All files (*)");
// EndCommissioningRun treats any step whose message starts with this text as a lost port and
// re-arms the adapter search.
const QString kLostPort = QStringLiteral("the adapter's port was lost");

// A figures or limits object of the record as a line to read (the whole JSON stays in the cell's
// tool tip).
QString ReadableObject(const std::string& json) {
    return QString::fromUtf8(Procedures::ReadableFigures(json));
}

// Returns the item at row and column, creating and installing an empty one when the cell has none
// yet, so callers can set text, colour or tool tip on any cell without a null check.
QTableWidgetItem* Cell(QTableWidget* table, int row, int column) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        table->setItem(row, column, item);
    }
    return item;
}

} // namespace

// Maps the four verdict texts to a cell background; any other text, such as "running" or "not
// run", gets a default-constructed QColor.
QColor TMainForm::CommissioningVerdictColour(const QString& verdict) {
    if (verdict == QLatin1String(Procedures::kVerdictPass)) return QColor(0x5c, 0xd6, 0x5c);
    if (verdict == QLatin1String(Procedures::kVerdictFail)) return QColor(0xff, 0x5b, 0x5b);
    if (verdict == QLatin1String(Procedures::kVerdictSkipped)) return QColor(0xc0, 0xc0, 0xc0);
    if (verdict == QLatin1String(Procedures::kVerdictInterrupted)) return QColor(0xff, 0xaa, 0x00);
    return {};
}

// Line pushing is only set up when TARVO_RESULTS_URL holds a non-blank value; with it unset
// nothing is logged at all.
void TMainForm::SetUpLinePush() {
    const QString url = qEnvironmentVariable("TARVO_RESULTS_URL").trimmed();
    if (url.isEmpty()) return;
#ifdef TARVO_HAVE_LINE
    std::string error;
    const std::filesystem::path database =
        options_.resultsDatabase.isEmpty() ? Results::DefaultResultsPath()
                                           : std::filesystem::path(options_.resultsDatabase.toStdWString());
    // An empty default path means no data folder is known; the error set here short-circuits the
    // URL check on the next line.
    if (database.empty()) error = "no data folder is known for the results database";
    if (!error.empty() || !Results::CheckLineUrl(url.toStdString(), error)) {
        AddLog(QStringLiteral("Results are not pushed to the line: ") + QString::fromUtf8(error));
        return;
    }
    // The pusher works from the same database the runs are recorded into, so it can find finished
    // runs there.
    LinePusher = std::make_unique<Results::TLinePusher>(database, url.toStdString());
    // The pusher reports through LastOutcome, so a 500 ms timer polls it for the log.
    tmrLinePushOutcome = new QTimer(this);
    tmrLinePushOutcome->setInterval(500);
    connect(tmrLinePushOutcome, &QTimer::timeout, this, &TMainForm::ShowLinePushOutcome);
    tmrLinePushOutcome->start();
    AddLog(QStringLiteral("Results are pushed to the line: ") +
           QString::fromUtf8(Results::LineTarget(url.toStdString())));
#else
    AddLog(QStringLiteral("Results are not pushed to the line: this build cannot reach a line database "
                          "(it was built without PostgreSQL's libpq)"));
#endif
}

// Logs each new outcome once, recognised by its Sequence; an outcome that pushed nothing and
// repeats the last logged text is dropped, so a failure retried every minute is logged once until
// its text changes or something is pushed.
void TMainForm::ShowLinePushOutcome() {
#ifdef TARVO_HAVE_LINE
    if (!LinePusher) return;
    const Results::TLinePusher::TOutcome outcome = LinePusher->LastOutcome();
    if (outcome.Sequence == linePushSeen_) return;
    linePushSeen_ = outcome.Sequence;
    const QString text = QString::fromUtf8(outcome.Text);
    if (outcome.Pushed == 0 && text == linePushLastText_) return;
    linePushLastText_ = text;
    // The outcome's text is logged with its first letter capitalised, e.g. "pushed 2 runs" becomes
    // "Pushed 2 runs".
    AddLog(text.left(1).toUpper() + text.mid(1));
#endif
}

void TMainForm::SetUpCommissioningPage() {
    // The operator name comes from the options when given, otherwise from the platform's user
    // name.
    const QString user = options_.userName.value_or(QString::fromLocal8Bit(platform::UserName()));
    edCommissioningOperator->setText(user.trimmed());
    edCommissioningPlan->setText(options_.commissioningPlan);
    QHeaderView* header = tblCommissioningSteps->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // The verdict column takes what the others leave; long figures wrap instead of scrolling.
    tblCommissioningSteps->setColumnWidth(kColumnStep, 86);
    tblCommissioningSteps->setColumnWidth(kColumnFigures, 226);
    tblCommissioningSteps->setColumnWidth(kColumnLimits, 128);
    // Without a horizontal scroll bar, together with rows resized to their contents, long figures
    // wrap and grow the row's height instead of widening the table.
    tblCommissioningSteps->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tblCommissioningSteps->verticalHeader()->setDefaultSectionSize(19);
    tblCommissioningSteps->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tblCommissioningSteps->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The report button stays disabled until a run has written a report (see EndCommissioningRun).
    btnCommissioningReport->setEnabled(false);
    SetUpLinePush();
}

void TMainForm::btnCommissioningPlanBrowseClick() {
    const QString file = Dialogs().getOpenFileName(QStringLiteral("Commissioning plan"), kPlanFilter);
    if (!file.isEmpty()) edCommissioningPlan->setText(file);
}

// Order matters here: plan, then store, then record, table and run; a refusal at either of the
// first two returns before any member or widget is touched.
void TMainForm::btnCommissioningRunClick() {
    if (CommissioningRun) return; // the button is disabled while a run goes on
    const QString path = edCommissioningPlan->text().trimmed();
    // The plan and its profile are checked whole before anything reaches the encoder.
    Procedures::TCommissioningPlan plan;
    std::optional<Procedures::TConfigProfile> profile;
    std::string error, planText;
    // An empty path sets the error, so the loader is skipped by short-circuit and the same refusal
    // path reports it.
    if (path.isEmpty()) error = "no plan file chosen";
    if (!error.empty() ||
        !Procedures::LoadPlanWithProfile(path.toStdString(), plan, profile, error, &planText)) {
        const QString text = QStringLiteral("Commissioning plan refused: ") + QString::fromUtf8(error);
        AddLog(text);
        Dialogs().error(text);
        return;
    }
#ifdef TARVO_HAVE_RESULTS
    // The store next: a run that could not be recorded is not started.
    auto recorder = std::make_unique<Results::TRunRecorder>();
    const std::filesystem::path database =
        options_.resultsDatabase.isEmpty() ? Results::DefaultResultsPath()
                                           : std::filesystem::path(options_.resultsDatabase.toStdWString());
    if (database.empty()) error = "no data folder is known for the results database";
    if (!error.empty() || !recorder->Open(database, {}, error)) {
        const QString text = QStringLiteral("Commissioning not started: ") + QString::fromUtf8(error);
        AddLog(text);
        Dialogs().error(text);
        return;
    }
#endif

    // Plan, traffic and record are kept as members because the run built below is given them and
    // lives across many timer ticks.
    CommissioningPlan = std::move(plan);
    CommissioningTraffic.Profile = std::move(profile);
    // Cleared so no identity, steps or verdict of a previous run carry into this one.
    CommissioningRecord = {};
    Procedures::TCommissioningRunRecord& record = CommissioningRecord;
    const QString who = edCommissioningOperator->text().trimmed();
    // An empty operator field falls back to the platform's user name.
    record.Operator = who.isEmpty() ? platform::UserName() : who.toStdString();
    record.Station = options_.computerName ? options_.computerName->toStdString() : platform::ComputerName();
    record.AdapterPort = AdapterPortPath;
    record.AdapterSerial = SerijskaK310;
    record.AdapterVersion = K310Version;
    // The profile goes into the record before Prepare, so the prepared record already carries it.
    Procedures::RecordProfile(record, CommissioningTraffic.Profile);
#ifdef TARVO_HAVE_RESULTS
    recorder->Prepare(record, planText);
    CommissioningRecorder = std::move(recorder);
#endif

    // One row per plan step, named now; the other columns are filled as steps end
    // (ShowCommissioningStep) or progress (ShowCommissioningProgress).
    const int steps = static_cast<int>(CommissioningPlan.Steps.size());
    tblCommissioningSteps->clearContents();
    tblCommissioningSteps->setRowCount(steps);
    for (int row = 0; row < steps; ++row)
        Cell(tblCommissioningSteps, row, kColumnStep)
            ->setText(
                QString::fromLatin1(Procedures::PlanStepName(CommissioningPlan.Steps[size_t(row)].Kind)));
    lblCommissioningVerdict->setText(QString());
    lblCommissioningReason->setText(QStringLiteral("Running plan \"") +
                                    QString::fromUtf8(CommissioningPlan.Name) + QStringLiteral("\"..."));
    lastReportPath_.clear();
    btnCommissioningReport->setEnabled(false);
    btnCommissioningRun->setEnabled(false);
    AddLog(QStringLiteral("Commissioning: plan \"") + QString::fromUtf8(CommissioningPlan.Name) +
           QStringLiteral("\" from ") + path);

    // Reading is paused for the run, not stopped: it runs again afterwards only if it ran before.
    commissioningWasReading_ = cbReadEncConstantly->isChecked();
    cbReadEncConstantly->setChecked(false);

    // On each step's end the step is stored before its row is shown, so the table never shows a
    // step ahead of the record.
    CommissioningRun = std::make_unique<Procedures::TCommissioningRun>(
        CommissioningPlan, CommissioningTraffic, CommissioningRecord,
        [this](const Procedures::TCommissioningStepRecord& step,
               const std::vector<Procedures::TCommissioningSeries>& series) {
#ifdef TARVO_HAVE_RESULTS
            if (CommissioningRecorder)
                CommissioningRecorder->StepEnded(CommissioningRecord.Uuid, step, series);
#else
            (void)series;
#endif
            ShowCommissioningStep(step);
        },
        [this](const std::string& line) {
            AddLog(QStringLiteral("Commissioning step ") + QString::fromUtf8(line));
        });
#ifdef TARVO_HAVE_RESULTS
    // The engine says when the run has its identity, always before its first step is recorded.
    CommissioningRun->Started = [this] {
        // Begin only runs while a recorder is held, i.e. in builds with results and until
        // EndCommissioningRun releases it.
        if (CommissioningRecorder) CommissioningRecorder->Begin(CommissioningRecord);
    };
#endif
    Procedures::TNextStep next;
    {
        // The scoped object lives exactly for the engine's Start call and is destroyed before the
        // table is updated.
        TAdapterAction busy(*this);
        next = CommissioningRun->Start();
    }
    ShowCommissioningProgress();
    // The store is only checked when the run is not already done (short-circuit); on a problem it
    // stops the run itself, and either way the run is ended here instead of scheduling a tick.
    if (next.Done || StopCommissioningOnStoreProblem())
        EndCommissioningRun();
    else
        tmrCommissioningStep->start(next.WaitMs);
}

// Returns true after stopping the run with a reason built from the recorder's problem; without a
// run, a recorder or a problem, and always in builds without results, it returns false and leaves
// the run alone.
bool TMainForm::StopCommissioningOnStoreProblem() {
#ifdef TARVO_HAVE_RESULTS
    if (CommissioningRun && CommissioningRecorder && !CommissioningRecorder->Problem().empty()) {
        CommissioningRun->Stop(Results::StoreFailureReason(CommissioningRecorder->Problem()));
        return true;
    }
#endif
    return false;
}

// Takes one step of the run per tick; the timer is restarted with the wait the engine asks for, so
// no handler blocks while the engine waits.
void TMainForm::tmrCommissioningStepTimer() {
    if (!CommissioningRun) return;
    // When the application is terminating the run is stopped and ended without taking another
    // step.
    if (Orodja::ApplicationTerminating()) {
        CommissioningRun->Stop("the window was closed");
        EndCommissioningRun();
        return;
    }
    Procedures::TNextStep next;
    {
        TAdapterAction busy(*this);
        next = CommissioningRun->Step();
    }
    // No progress is drawn for a finished run; EndCommissioningRun fills in the remaining cells.
    if (next.Done || StopCommissioningOnStoreProblem()) {
        EndCommissioningRun();
        return;
    }
    ShowCommissioningProgress();
    tmrCommissioningStep->start(next.WaitMs);
}

void TMainForm::ShowCommissioningStep(const Procedures::TCommissioningStepRecord& step) {
    // Step orders are 1-based: Order 3 goes to row 2; an order outside the table is ignored.
    const int row = step.Order - 1;
    if (row < 0 || row >= tblCommissioningSteps->rowCount()) return;
    const QString verdict = QString::fromLatin1(step.Verdict);
    const QString message = QString::fromUtf8(step.Message);
    QString figures = ReadableObject(step.Figures);
    // The message is appended to the figures with "; " between them, e.g. figures "a" and message
    // "b" give "a; b", while empty figures give just "b".
    if (!message.isEmpty()) figures += (figures.isEmpty() ? QString() : QStringLiteral("; ")) + message;
    QTableWidgetItem* figuresCell = Cell(tblCommissioningSteps, row, kColumnFigures);
    figuresCell->setText(figures);
    figuresCell->setToolTip(QString::fromUtf8(step.Figures) +
                            (message.isEmpty() ? QString() : QStringLiteral("\nwhy: ") + message));
    QTableWidgetItem* limitsCell = Cell(tblCommissioningSteps, row, kColumnLimits);
    limitsCell->setText(ReadableObject(step.Limits));
    limitsCell->setToolTip(QString::fromUtf8(step.Limits));
    QTableWidgetItem* verdictCell = Cell(tblCommissioningSteps, row, kColumnVerdict);
    verdictCell->setText(verdict);
    verdictCell->setTextAlignment(Qt::AlignCenter);
    verdictCell->setBackground(CommissioningVerdictColour(verdict));
    verdictCell->setToolTip(message);
    // Skipped steps are greyed in every column except the verdict, which keeps its verdict colour.
    if (step.Verdict == Procedures::kVerdictSkipped)
        for (QTableWidgetItem* cell :
             {Cell(tblCommissioningSteps, row, kColumnStep), figuresCell, limitsCell})
            cell->setForeground(QColor(0x80, 0x80, 0x80));
    tblCommissioningSteps->scrollToItem(verdictCell);

    // A log line such as "Commissioning step 2/5 NAME: PASS (message)"; the message is left out
    // for skipped steps.
    QString line = QStringLiteral("Commissioning step ") + QString::number(step.Order) + QLatin1Char('/') +
                   QString::number(tblCommissioningSteps->rowCount()) + QLatin1Char(' ') +
                   QString::fromLatin1(step.Name) + QStringLiteral(": ") + verdict;
    if (step.Verdict != Procedures::kVerdictSkipped && !message.isEmpty())
        line += QStringLiteral(" (") + message + QLatin1Char(')');
    AddLog(line);
}

void TMainForm::ShowCommissioningProgress() {
    // Only a running run has a current step; the row is the engine's 0-based current step.
    if (!CommissioningRun || !CommissioningRun->Running()) return;
    const int row = static_cast<int>(CommissioningRun->CurrentStep());
    if (row >= tblCommissioningSteps->rowCount()) return;
    // Progress is rounded to whole percent: 0.456 gives 46 and "running 46 %"; anything below
    // 0.005 shows plain "running".
    const int percent = static_cast<int>(CommissioningRun->StepProgress() * 100 + 0.5);
    const QString text = percent > 0
                             ? QStringLiteral("running ") + QString::number(percent) + QStringLiteral(" %")
                             : QStringLiteral("running");
    QTableWidgetItem* cell = Cell(tblCommissioningSteps, row, kColumnVerdict);
    // An unchanged text returns early, so repeated ticks do not rewrite the cell or scroll the
    // table.
    if (cell->text() == text) return;
    cell->setText(text);
    cell->setTextAlignment(Qt::AlignCenter);
    // The table only scrolls at a step's start, leaving the operator free to scroll while the step
    // runs.
    if (percent == 0) tblCommissioningSteps->scrollToItem(cell);
}

// Ends a run whether it finished, was stopped or failed to start; the store is finished and the
// report written before the table, the verdict label and the log say the run has ended.
void TMainForm::EndCommissioningRun() {
    tmrCommissioningStep->stop();
    const Procedures::TCommissioningRunRecord& record = CommissioningRecord;
    const QString verdict = QString::fromLatin1(record.Verdict);
    QString reason = QString::fromUtf8(record.VerdictReason);
    // The verdict is stored and the report written before anything says the run has ended.
    QString recordProblem;
#ifdef TARVO_HAVE_RESULTS
    if (CommissioningRecorder) {
        // Finish is called before Problem is read, so a failure to store the verdict or write the
        // report is reported too.
        CommissioningRecorder->Finish(record);
        recordProblem = QString::fromUtf8(CommissioningRecorder->Problem());
        lastReportPath_ = QDir::toNativeSeparators(QString::fromUtf8(CommissioningRecorder->ReportPath()));
        CommissioningRecorder.reset();
    }
#endif
#ifdef TARVO_HAVE_LINE
    // The run is in the store (as far as it could be): off to the line with it, in the background.
    if (LinePusher) LinePusher->Kick();
#endif
    // What the record lacks is said beside the verdict and in a box: the operator must not take
    // the encoder as recorded when it is not.
    if (!recordProblem.isEmpty())
        reason += (reason.isEmpty() ? QString() : QStringLiteral("; ")) + recordProblem;
    // Steps that never reached a verdict (a run stopped half way) say so instead of "running".
    for (int row = static_cast<int>(record.Steps.size()); row < tblCommissioningSteps->rowCount(); ++row) {
        QTableWidgetItem* cell = Cell(tblCommissioningSteps, row, kColumnVerdict);
        cell->setText(QStringLiteral("not run"));
        cell->setTextAlignment(Qt::AlignCenter);
    }
    lblCommissioningVerdict->setText(verdict);
    // QColor::darker divides the colour's brightness by factor/100, so PASS is drawn at 1/1.6 and
    // other verdicts at 1/1.2 of their cell colour.
    lblCommissioningVerdict->setStyleSheet(
        QStringLiteral("font-family: 'Tahoma'; font-size: 29px; font-weight: bold; color: %1;")
            .arg(CommissioningVerdictColour(verdict)
                     .darker(verdict == QLatin1String("PASS") ? 160 : 120)
                     .name()));
    lblCommissioningReason->setText(reason);
    // The first failed step in sight, or the plan's beginning.
    int firstFailed = 0;
    for (const auto& step : record.Steps)
        if (step.Verdict == Procedures::kVerdictFail) {
            firstFailed = step.Order - 1;
            break;
        }
    if (tblCommissioningSteps->rowCount() > 0)
        tblCommissioningSteps->scrollToItem(Cell(tblCommissioningSteps, firstFailed, kColumnStep),
                                            QAbstractItemView::PositionAtTop);
    // The verdict is the log's last word on the run; where its record went comes before it.
    if (!lastReportPath_.isEmpty()) AddLog(QStringLiteral("Commissioning report: ") + lastReportPath_);
    if (!recordProblem.isEmpty()) AddLog(QStringLiteral("Commissioning record: ") + recordProblem);
    AddLog(QStringLiteral("Commissioning verdict: ") + verdict +
           (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')')));

    // A lost port re-arms the adapter search, as any failed transaction does in the window.
    bool portLost = false;
    // Any step's message starting with the lost-port text marks the port lost.
    for (const auto& step : record.Steps)
        portLost = portLost || QString::fromUtf8(step.Message).startsWith(kLostPort);
    // A failed run while the shared encoder position's ErrComm is negative also counts as a lost
    // port.
    if (record.Verdict == Procedures::kVerdictFail && K310_BiSS_bidirectional::EncoderPosition.ErrComm < 0)
        portLost = true;
    const bool closing = Orodja::ApplicationTerminating();
    // No adapter search, dialog or restarted reading while the application is terminating.
    if (portLost && !closing) RestartAdapterSearch();

    if (!recordProblem.isEmpty() && !closing)
        Dialogs().error(QStringLiteral("Commissioning record: ") + recordProblem);
    btnCommissioningReport->setEnabled(!lastReportPath_.isEmpty());

    // The run is released before the Run button is re-enabled, so btnCommissioningRunClick no
    // longer sees a run in progress.
    CommissioningRun.reset();
    btnCommissioningRun->setEnabled(true);
    // Continuous reading resumes only if it was on before the run, the port was not lost and the
    // window is not closing; the flag is cleared either way.
    if (commissioningWasReading_ && !portLost && !closing) cbReadEncConstantly->setChecked(true);
    commissioningWasReading_ = false;
}

// Opens the last run's report; a path written by the run but removed since is reported instead of
// being opened.
void TMainForm::btnCommissioningReportClick() {
    if (lastReportPath_.isEmpty()) return;
    if (!QFileInfo::exists(lastReportPath_)) {
        Dialogs().error(QStringLiteral("The report is no longer there: ") + lastReportPath_);
        return;
    }
    if (!Dialogs().openDocument(lastReportPath_))
        Dialogs().error(QStringLiteral("No program could be started to show the report: ") + lastReportPath_);
}
