#pragma once
// An intrusive, circular, doubly linked list without locks and without
// ownership: items are the users' objects, the list only links them.
#include "zan/export.h"

class ZAN_EXPORT CDListItem {
 public:
  CDListItem* next = nullptr;
  CDListItem* prev = nullptr;
  CDListItem& operator=(const CDListItem&) = default;
};

class ZAN_EXPORT CDList {
 public:
  // Leaves the list initialised, so a list that is never init()ed is empty
  // rather than holding garbage links.
  CDList() { init(); }
  CDList& operator=(const CDList&) = default;

  void init() { head_ = nullptr; count_ = 0; }
  void exit() {}
  int isEmpty() const { return head_ == nullptr ? 1 : 0; }
  unsigned length() const { return count_; }

  void putFirst(CDListItem* item);
  void putLast(CDListItem* item);
  void insert(CDListItem* item, CDListItem* before);
  void append(CDListItem* item, CDListItem* after);
  void remove(CDListItem* item);
  void replace(CDListItem* oldItem, CDListItem* newItem);
  int getFirst(CDListItem*& item);
  int getLast(CDListItem*& item);
  int readFirst(CDListItem*& item) const;
  int readLast(CDListItem*& item) const;
  int readNext(CDListItem*& item) const;
  int readPrev(CDListItem*& item) const;
  CDList& rotateForward();
  CDList& rotateBackward();

 private:
  void linkOnly(CDListItem* item);
  static void linkBefore(CDListItem* item, CDListItem* before);

  CDListItem* head_;
  unsigned count_;
};
