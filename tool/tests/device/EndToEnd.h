#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QtTest>

#include "device/MachinePage.h"

// Helpers of the end-to-end tests, which drive the tool through its windows.

// A named widget or object below `parent`; without it the test cannot go on.
template <typename T>
T* child(QObject* parent, const char* name)
{
    T* object = parent->findChild<T*>(QLatin1String(name));
    if (!object)
        qFatal("no %s", name);
    return object;
}

// The page of the device tab whose caption is `address`, or null.
inline MachinePage* devicePage(QTabWidget* tabs, const QString& address)
{
    for (int i = 1; i < tabs->count(); ++i)
    {
        if (tabs->tabText(i) == address)
            return qobject_cast<MachinePage*>(tabs->widget(i));
    }
    return nullptr;
}

// What the console of the device tab captioned `address` shows, or an empty
// string without such a tab.
inline QString deviceConsole(QTabWidget* tabs, const QString& address)
{
    MachinePage* page = devicePage(tabs, address);
    return page ? child<QPlainTextEdit>(page, "outputEdit")->toPlainText() : QString();
}

// Types the addresses and the password into the General tab and presses Connect.
inline void connectDevices(QWidget* window, const QStringList& addresses, const QString& password)
{
    child<QLineEdit>(window, "passwordEdit")->setText(password);
    child<QPlainTextEdit>(window, "addressEdit")->setPlainText(addresses.join(QLatin1Char('\n')));
    QTest::mouseClick(child<QPushButton>(window, "connectButton"), Qt::LeftButton);
}
