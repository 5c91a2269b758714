#pragma once

#include <QString>

// The monitoring program's title: the caption of its confirmations and error boxes.
QString ProgramTitle();
