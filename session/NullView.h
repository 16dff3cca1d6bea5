#pragma once
#include "UpdateView.h"

// A view that accepts every report and shows nothing: for a worker whose
// progress nobody watches (size look-ups, benchmarks).
class NullView : public UpdateView
{
public:
    void SetFileLabel(const QString &) override {}
    void SetTotalLabel(const QString &) override {}
    void SetInfoText(const QString &) override {}
    void SetFileRange(int, int) override {}
    void SetFilePos(int) override {}
    void SetTotalRange(int, int) override {}
    void SetTotalPos(int) override {}
    void TimeSetTotal(double) override {}
    void TimeStart() override {}
    void TimeAddProgress(double) override {}
    void TimeReset() override {}
    void LockControls() override {}
    void ResetUi() override {}
    void ShowError(const QString &) override {}
    void ShowUpdateSuccess() override {}
    void EndDialog() override {}
};
