/*
 * Keeps a circular doubly linked list of caller-owned items through head_ and count_. head_ is the
 * first item and head_->prev the last, so no tail pointer is needed. Adding, removing and
 * replacing only relink next and prev; nothing is allocated or freed. Null items are ignored, and
 * a null position means the front or the back. The read calls walk the list without removing; the
 * get calls remove.
 */
#include "zan/dlist.h"

void CDList::linkOnly(CDListItem* item) {
  item->next = item;
  item->prev = item;
  head_ = item;
}

void CDList::linkBefore(CDListItem* item, CDListItem* before) {
  item->next = before;
  item->prev = before->prev;
  before->prev->next = item;
  before->prev = item;
}

void CDList::putFirst(CDListItem* item) {
  if (!item) return;
  if (!head_) {
    linkOnly(item);
  } else {
    linkBefore(item, head_);
    head_ = item;
  }
  ++count_;
}

void CDList::putLast(CDListItem* item) {
  if (!item) return;
  if (!head_) {
    linkOnly(item);
  } else {
    linkBefore(item, head_);  // between the last item and the head
  }
  ++count_;
}

void CDList::insert(CDListItem* item, CDListItem* before) {
  if (!item) return;
  if (!head_ || !before) {
    putFirst(item);
    return;
  }
  linkBefore(item, before);
  if (before == head_) head_ = item;
  ++count_;
}

void CDList::append(CDListItem* item, CDListItem* after) {
  if (!item) return;
  if (!head_ || !after) {
    putLast(item);
    return;
  }
  linkBefore(item, after->next);
  ++count_;
}

void CDList::remove(CDListItem* item) {
  if (!item || !head_) return;
  // An item linked to itself is the only one, so the list becomes empty.
  if (item->next == item) {
    head_ = nullptr;
  } else {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    if (item == head_) head_ = item->next;
  }
  --count_;
}

void CDList::replace(CDListItem* oldItem, CDListItem* newItem) {
  if (!newItem) {
    remove(oldItem);
    return;
  }
  if (!head_ || !oldItem) {
    putLast(newItem);
    return;
  }
  // Replacing keeps count_ as it is, since one item goes out for one coming in.
  if (oldItem->next == oldItem) {
    linkOnly(newItem);
    return;
  }
  newItem->next = oldItem->next;
  newItem->prev = oldItem->prev;
  oldItem->prev->next = newItem;
  oldItem->next->prev = newItem;
  if (oldItem == head_) head_ = newItem;
}

int CDList::getFirst(CDListItem*& item) {
  if (!head_) return 0;
  item = head_;
  remove(item);
  return 1;
}

int CDList::getLast(CDListItem*& item) {
  if (!head_) return 0;
  item = head_->prev;
  remove(item);
  return 1;
}

int CDList::readFirst(CDListItem*& item) const {
  if (!head_) return 0;
  item = head_;
  return 1;
}

int CDList::readLast(CDListItem*& item) const {
  if (!head_) return 0;
  item = head_->prev;
  return 1;
}

int CDList::readNext(CDListItem*& item) const {
  if (!head_) return 0;
  if (!item) {
    item = head_;
    return 1;
  }
  // Stops after the last item, whose next wraps to head_. A null item starts the walk at the
  // front.
  if (item->next == head_) return 0;
  item = item->next;
  return 1;
}

int CDList::readPrev(CDListItem*& item) const {
  if (!head_) return 0;
  if (!item) {
    item = head_->prev;
    return 1;
  }
  if (item == head_) return 0;
  item = item->prev;
  return 1;
}

// Rotating moves only head_: going forward, the second item becomes first and the old first
// becomes last.
CDList& CDList::rotateForward() {
  if (head_) head_ = head_->next;
  return *this;
}

CDList& CDList::rotateBackward() {
  if (head_) head_ = head_->prev;
  return *this;
}
