#pragma once
// Lets the user pick a key of a configuration section by hand. The modem
// panel needs it for a modem its profile list does not know; the "default"
// key is not a choice and is left out.
#include <cstdint>
#include <memory>

#include "kit/kitids.h"
#include "zansfc/zansfc.h"

class ZANConfig;

// The chooser's list box: long names get a horizontal scroll bar rather
// than being cut off.
class ListBoxWnd {
 public:
  explicit ListBoxWnd(plat::HWND list);

  int AddString(const char* text);
  int GetWidth() const;
  void SetHorizontalExtent(int pixels);
  int GetCurSel() const;
  int SetCurSel(int index);
  int FindString(const char* text) const;
  int SelectString(const char* text);
  int GetWidest() const { return m_widest; }
  plat::HWND GetHwnd() const { return m_list; }

 private:
  plat::HWND m_list;
  int m_widest = 0;
};

class SelectDialog : public CDialog {
 public:
  // The label names what was not found, so the user knows what to pick;
  // the caller keeps the configuration, whose current section is listed.
  SelectDialog(CWnd* parent, const char* missingName, ZANConfig* configuration);
  ~SelectDialog() override;

  using CDialog::Create;
  int Create(const char* className, const char* title, std::uint32_t style, const plat::Rect& rect, CWnd* parent,
             unsigned id) override;
  // The chooser opens over the wizard and must not hide behind it.
  void Show() override;
  plat::LRESULT ProcessMessage(std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInitDialog() override;

  // Null when the user cancelled: the caller then keeps the name it had.
  const char* GetSelection() const { return m_selection.get(); }
  // How many names the list holds.
  std::size_t GetNameCount() const;

 protected:
  void fillList();

  CWnd* m_parentWnd;
  const char* m_missingName;
  std::unique_ptr<char[]> m_selection;
  ZANConfig* m_config;
  std::unique_ptr<char[]> m_names[kit::kSelectMaxNames];
  std::unique_ptr<ListBoxWnd> m_list;
};

namespace kit {
// The chooser's label: the resource text with its first "%s" replaced by
// name ("%%" gives "%"; any other conversion stays as text), at most
// size - 1 bytes. The name is an argument only, never a format.
void FormatLabel(const char* resourceText, const char* name, char* out, std::size_t size);
}  // namespace kit
