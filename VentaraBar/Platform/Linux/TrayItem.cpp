/*
 * Shows the model in the system tray: the title as tooltip, and the temperature as an icon drawn
 * here. update() reduces the model to a small Face and repaints only when that differs from the
 * one on show. A click and the menu's first entry both end in open(), which toggles the panel
 * beside the icon.
 */
#include "VentaraBar/Platform/Linux/TrayItem.h"

#include "FanCore/Text/Number.h"
#include "VentaraBar/MenuContent.h"
#include "VentaraBar/Model.h"

#include <QCursor>
#include <QPainter>

TrayItem::TrayItem(MenuContent& panel) : panel_(panel) {
    QObject::connect(&tray_, &QSystemTrayIcon::activated, &panel_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) open();
                     });
    // Some trays show only a menu on a click: it opens the panel too.
    menu_.addAction("Open Ventara", &panel_, [this] { open(); });
    menu_.addAction("Quit menu bar (fans keep their mode)", &panel_, &MenuContent::quitRequested);
    tray_.setContextMenu(&menu_);
    tray_.setIcon(icon(face_));
    tray_.show();
}

void TrayItem::update(const Model& model) {
    const QString title = QString::fromStdString(model.title());
    if (title != tray_.toolTip()) tray_.setToolTip(title);
    const auto& status = model.status();
    Face face;
    // daemonAlive() is true only with a record present, so it must be tested before status is
    // dereferenced. Otherwise the text stays a dash.
    if (model.daemonAlive() && status->temp) {
        face.text = QString::fromStdString(text::format("%.0f", *status->temp));
    }
    face.safety = model.daemonAlive() && status->safety;
    // Compares what is drawn, not the reading: 61.6 and 62.4 both show as 62 and cause no repaint.
    if (face != face_) {
        face_ = face;
        tray_.setIcon(icon(face));
    }
}

// The temperature in white on a rounded square, red while the safety rule
// holds the fans at full.
QIcon TrayItem::icon(const Face& face) {
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(face.safety ? QColor(0xE0, 0x2A, 0x1F) : QColor(0x3A, 0x3F, 0x47));
        painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
        QFont font = painter.font();
        font.setBold(true);
        // Three characters need a smaller font: at size 64, "62" gets 37 pixels and "100" gets 26.
        font.setPixelSize(int(size * (face.text.size() > 2 ? 0.42 : 0.58)));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, face.text);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void TrayItem::open() {
    QRect place = tray_.geometry();
    // A tray may not report where its icon is; the panel then opens at the pointer.
    if (place.isEmpty()) place = QRect(QCursor::pos(), QSize(1, 1));
    panel_.togglePopUp(place);
}
