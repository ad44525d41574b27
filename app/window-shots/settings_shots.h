// The settings forms' pictures for podrix-window-shots.
#pragma once

#include <QDir>
#include <QWidget>

#include "client/control/podrix_control.h"

// Saves each settings form as "<name>.png" in `dir`; false when one could not be written.
bool SaveSettingsShots(const QDir& dir, QWidget* mainWindow, podrix::CPodrixControl& control);
