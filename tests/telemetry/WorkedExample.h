#pragma once

#include <QByteArray>

// The document for sender 100 "PC devices" at 05.03.2024 07:08:09.045, multiplier 100,
// channel 1 = 12.3456 and channel 2 = NaN: the reference every telemetry test compares with.
inline const QByteArray WorkedExample =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
    "<driver><info><id>100</id><name>PC devices</name><maxchannels>2</maxchannels></info><data>"
    "<datetime>20240305070809045</datetime>"
    "<channel><number>1</number><value>1235</value><status>1</status></channel>"
    "<channel><number>2</number><value>0</value><status>0</status></channel>"
    "</data></driver>\r\n";
