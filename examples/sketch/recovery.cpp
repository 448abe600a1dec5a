/*
 * Keeps enough on disk to rebuild an open drawing after a crash: a start file with the drawing's
 * text, and a journal of the commands run since. DocumentJournal writes both, and restore loads
 * the start, replays the journal over it and continues the same file. A fingerprint of the
 * starting text ties the two together. RecoveryArea gives each session a locked folder; a folder
 * whose lock can be taken belongs to a session that is gone. Files vanish when a journal object is
 * destroyed, unless its base path was cleared first.
 */
#include "recovery.h"

#include "commands.h"
#include "document_window.h"

#include <kest/fwk/journal/recovery.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

namespace sketch {

namespace {

using kest::fwk::journal::JournalRecovery;
using kest::fwk::journal::RecoveryStatus;

/// Names the drawing a journal starts from, as its header records it.
std::string fingerprintOf(const QString& drawing) {
    // Hashes the text itself. Both start and restore pass the exact text of the start file, so the
    // same drawing gives the same value.
    return "sketch:" + QCryptographicHash::hash(drawing.toUtf8(), QCryptographicHash::Sha1).toHex().toStdString();
}

struct Start {
    QString filePath;
    QString name;
    QString drawing;
};

// Reads what writeStart wrote: path, name, then the rest as the drawing. An unsaved drawing has an
// empty first line. The name must not be empty, which also rejects an empty or cut-off file. Text
// mode on both sides undoes any line-end translation, which the fingerprint depends on.
bool readStart(const QString& base, Start* start) {
    QFile file(base + QStringLiteral(".start"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const auto line = [&file] {
        const QString read = QString::fromUtf8(file.readLine());
        return read.endsWith(QLatin1Char('\n')) ? read.chopped(1) : read;
    };
    start->filePath = line();
    start->name = line();
    start->drawing = QString::fromUtf8(file.readAll());
    return !start->name.isEmpty();
}

QString journalPath(const QString& base) { return base + QStringLiteral(".journal"); }

}  // namespace

DocumentJournal::DocumentJournal(DocumentWindow& document, const QString& base, const QString& startDrawing)
    : m_document(document), m_base(base), m_startDrawing(startDrawing) {
    Drawing& drawing = document.drawing();
    // Factories by the names commands have in the journal, used to build them again on replay.
    // Their arguments are mere placeholders. They hold a reference to the document's drawing, so
    // the document must outlive the journal.
    m_registry.RegisterCommand("add", [&drawing] { return new AddShape(drawing, Shape()); });
    m_registry.RegisterCommand("move", [&drawing] { return new MoveShapes(drawing, {}, QPointF()); });
    m_registry.RegisterCommand("recolour", [&drawing] { return new RecolourShapes("", drawing, {}, QColor()); });
    m_registry.RegisterCommand("group", [&drawing] { return new GroupShapes(drawing, {}); });
    m_registry.RegisterCommand("delete", [&drawing] { return new DeleteShapes(drawing, {}); });
    m_registry.RegisterParam("text", [] { return new TextParam; });
    // A Save As names the drawing anew: a restore brings back its file too.
    connect(&document, &DocumentWindow::nameChanged, this, [this] { writeStart(nullptr); });
    // Queued: the writer has seen the change by the time the call that made it ends.
    connect(
        &document.history(), &kest::fwk::qt::History::historyChanged, this,
        [this] {
            if (!m_writer.HasFailed()) return;
            disconnect(&m_document.history(), nullptr, this, nullptr);  // told once
            Q_EMIT stopped(QString::fromStdString(m_writer.GetError()));
        },
        Qt::QueuedConnection);
}

DocumentJournal::~DocumentJournal() {
    // Closed before the files are removed, since some platforms refuse to delete an open file.
    m_writer.Close();
    if (m_base.isEmpty()) return;  // kept for another try
    QFile::remove(journalPath(m_base));
    QFile::remove(m_base + QStringLiteral(".start"));
}

bool DocumentJournal::writeStart(QString* error) const {
    // QSaveFile replaces the old file only on commit, so a crash during a rewrite after Save As
    // leaves the previous start file whole.
    QSaveFile file(m_base + QStringLiteral(".start"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        file.write((m_document.filePath() + QLatin1Char('\n') + m_document.name() + QLatin1Char('\n')).toUtf8());
        file.write(m_startDrawing.toUtf8());
        if (file.commit()) return true;
    }
    if (error) *error = file.errorString();
    return false;
}

std::unique_ptr<DocumentJournal> DocumentJournal::start(DocumentWindow& document, const QString& base, QString* error) {
    const QString drawing = document.drawing().toText();
    // On either failure below the unique_ptr destroys the journal, whose destructor removes
    // whatever was already written. `error` must not be null here, unlike in writeStart.
    std::unique_ptr<DocumentJournal> journal(new DocumentJournal(document, base, drawing));
    if (!journal->writeStart(error)) return nullptr;
    if (!journal->m_writer.Create(journalPath(base).toStdString(), document.history().manager(), &journal->m_registry,
                                  fingerprintOf(drawing))) {
        *error = QString::fromStdString(journal->m_writer.GetError());
        return nullptr;
    }
    return journal;
}

DocumentWindow* DocumentJournal::restore(const QString& base, QStringList* problems) {
    Start start;
    if (!readStart(base, &start)) {
        *problems << tr("%1.start cannot be read").arg(base);
        return nullptr;
    }
    auto* document = new DocumentWindow(start.name);
    QString error;
    if (!document->drawing().load(start.drawing, &error)) {
        *problems << error;
        delete document;
        return nullptr;
    }
    // Set before the journal exists, so its nameChanged connection does not rewrite the start file
    // in the middle of a restore.
    if (!start.filePath.isEmpty()) document->setFilePath(start.filePath);
    std::unique_ptr<DocumentJournal> journal(new DocumentJournal(*document, base, start.drawing));
    RecoveryStatus status;
    bool continued = false;
    {
        // In a block of its own: the recovery refers to the document's history and the journal's
        // registry, both of which may be destroyed right after it.
        JournalRecovery recovery(document->history().manager(), &journal->m_registry);
        status = recovery.ReplayFile(journalPath(base).toStdString(), fingerprintOf(start.drawing));
        for (const std::string& problem : recovery.GetProblems()) *problems << QString::fromStdString(problem);
        if (status != RecoveryStatus::kRefused) {
            continued = recovery.CanContinue() && journal->m_writer.Continue(recovery);
            recovery.CloseOpenGroups();  // after Continue: the journal holds their close
        }
    }
    if (status == RecoveryStatus::kRefused) {
        // With the base cleared, the destructor leaves the files alone. The journal goes before
        // the document because it holds references into it.
        journal->m_base.clear();  // the files stay for another try
        journal.reset();
        delete document;
        return nullptr;
    }
    // The drawing is still returned when the journal cannot go on; the user gets the work back and
    // is told that later changes are not covered.
    if (!continued) *problems << tr("%1: changes from now on are not journaled").arg(start.name);
    document->adoptJournal(std::move(journal));
    return document;
}

QString DocumentJournal::nameOf(const QString& base) {
    Start start;
    // Falls back to the base path, so a drawing with an unreadable start file can still be listed
    // in the question.
    return readStart(base, &start) ? start.name : base;
}

RecoveryArea::RecoveryArea(const QString& root) : m_root(root) {
    m_own.path = QDir(root).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(m_own.path);
    m_own.lock.reset(new QLockFile(QDir(m_own.path).filePath(QStringLiteral("lock"))));
    m_own.lock->setStaleLockTime(0);  // stale only once its session is gone, however long it runs
    m_own.lock->tryLock(0);
}

// The lock file lies inside the folder and is removed with the lock, so the lock must go before
// rmdir can find the folder empty.
RecoveryArea::~RecoveryArea() {
    releaseOrphans();  // what was not restored
    m_own.lock.reset();
    QDir().rmdir(m_own.path);  // only when empty: journals of open drawings stay
}

QString RecoveryArea::newBase() { return QDir(m_own.path).filePath(QString::number(++m_created)); }

QStringList RecoveryArea::claimOrphans() {
    for (const QFileInfo& folder : QDir(m_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (folder.absoluteFilePath() == QFileInfo(m_own.path).absoluteFilePath()) continue;
        Folder orphan{folder.absoluteFilePath(),
                      std::unique_ptr<QLockFile>(
                          new QLockFile(QDir(folder.absoluteFilePath()).filePath(QStringLiteral("lock"))))};
        orphan.lock->setStaleLockTime(0);
        // Does not wait. A lock left by a dead process is taken over; one held by a running
        // session fails at once and its folder is passed by.
        if (!orphan.lock->tryLock(0)) continue;  // its session runs
        const QDir dir(orphan.path);
        for (const QString& journal : dir.entryList({QStringLiteral("*.journal")}, QDir::Files, QDir::Name)) {
            // Drops the eight characters of ".journal", so "1.journal" gives base "1", to which
            // both suffixes can be added again.
            m_orphanBases << dir.filePath(journal.chopped(8));
        }
        // Kept even when the folder holds no journals, so that releaseOrphans can remove it if it
        // is empty.
        m_orphans.push_back(std::move(orphan));
    }
    return m_orphanBases;
}

void RecoveryArea::releaseOrphans() {
    for (Folder& orphan : m_orphans) {
        orphan.lock.reset();
        QDir().rmdir(orphan.path);
    }
    m_orphans.clear();
    m_orphanBases.clear();
}

// Needs the claim still in place: the files are deleted while the folders are locked, and
// releasing them then removes the emptied folders.
void RecoveryArea::discardOrphans() {
    for (const QString& base : m_orphanBases) {
        QFile::remove(journalPath(base));
        QFile::remove(base + QStringLiteral(".start"));
    }
    releaseOrphans();
}

}  // namespace sketch
