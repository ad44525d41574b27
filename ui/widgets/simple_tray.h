// CSimpleTray: the program's icon in the desktop's notification area (StatusNotifierItem or
// XEmbed tray, whichever the desktop has), with its tooltip and menu. Whether a tray exists at
// all is asked each time: a desktop may have none, and one may come or go while we run.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace podrix::ui {

class CSimpleTray : public QObject {
    Q_OBJECT
public:
    explicit CSimpleTray(QObject* parent = nullptr);
    ~CSimpleTray() override;

    void SetIcon(const QIcon& icon);
    void SetToolTip(const QString& text);
    QString ToolTip() const { return m_tip; }
    // The menu the icon shows on a right click (not owned).
    void SetMenu(QMenu* menu);
    // Adds the icon once; nothing without an icon or when it is shown already.
    void Show();
    bool Shown() const { return m_shown; }

    // Whether the desktop has a notification area now. Tests replace the question.
    bool Available() const;
    void SetAvailabilityCheck(std::function<bool()> check);

Q_SIGNALS:
    // A left click on the icon.
    void Clicked();

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QIcon m_image;
    QString m_tip;
    bool m_shown = false;
    std::function<bool()> m_available;
};

}  // namespace podrix::ui
