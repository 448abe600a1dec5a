/*
 * A list view that creates its own history model and shares that model's selection, so choosing a
 * row moves the history and a moved history changes the chosen row. The setters and getters pass
 * straight through to the model, which holds all the state.
 */
#include <kest/fwk/qt/history_view.h>

#include <kest/fwk/qt/history_model.h>

namespace kest {
namespace fwk {
namespace qt {

struct HistoryView::Impl {
    HistoryModel* model;
};

// The view is the model's parent and deletes it. The other constructors delegate here, so the
// model is in place before a history or group is set.
HistoryView::HistoryView(QWidget* parent) : QListView(parent), m_impl(new Impl{new HistoryModel(this)}) {
    // After setModel, which installs a selection model of the view's own.
    setModel(m_impl->model);
    setSelectionModel(m_impl->model->selectionModel());
}

HistoryView::HistoryView(History* history, QWidget* parent) : HistoryView(parent) { setHistory(history); }

HistoryView::HistoryView(HistoryGroup* group, QWidget* parent) : HistoryView(parent) { setGroup(group); }

// Frees only the struct; the model goes later, with the view's children.
HistoryView::~HistoryView() { delete m_impl; }

History* HistoryView::history() const { return m_impl->model->history(); }

HistoryGroup* HistoryView::group() const { return m_impl->model->group(); }

QString HistoryView::emptyLabel() const { return m_impl->model->emptyLabel(); }

QIcon HistoryView::cleanIcon() const { return m_impl->model->cleanIcon(); }

HistoryModel* HistoryView::historyModel() const { return m_impl->model; }

void HistoryView::setHistory(History* history) { m_impl->model->setHistory(history); }

void HistoryView::setGroup(HistoryGroup* group) { m_impl->model->setGroup(group); }

void HistoryView::setEmptyLabel(const QString& label) { m_impl->model->setEmptyLabel(label); }

void HistoryView::setCleanIcon(const QIcon& icon) { m_impl->model->setCleanIcon(icon); }

}  // namespace qt
}  // namespace fwk
}  // namespace kest
