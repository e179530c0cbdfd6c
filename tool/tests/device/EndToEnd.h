#pragma once

#include <QObject>
#include <QString>
#include <QTabWidget>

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
