#pragma once
// The closing panel of a wizard: showing it turns Next into Finish.
#include "kit/wizardpanel.h"

class FinishPanel : public WizardPanel {
 public:
  FinishPanel(WizardDialog* owner, unsigned templateId, plat::HMODULE resources);

  void Show() override;
  void OnInitDialog() override;
  void Save() override;
};
