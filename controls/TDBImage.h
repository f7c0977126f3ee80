#pragma once

#include <QFrame>

// A picture view beside a grid. Shows nothing until it is given a picture.
class TDBImage : public QFrame
{
    Q_OBJECT
public:
    explicit TDBImage(QWidget *parent = nullptr);
};
