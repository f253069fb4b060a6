#include <vintrel_save/SavedRows.h>

#include <vintrel_list/ShownRows.h>

TSavedRows::TSavedRows(const TShownRows &shown)
    : store_(shown.Store().Keep()), count_(static_cast<std::size_t>(shown.Count())), first_(shown.Store().First())
{
    if (const TMatchingRows *filter = shown.Filter()) {
        filter_ = filter->Keep();
        arrived_ = filter->ArrivedCount();
    }
}

std::size_t TSavedRows::StoredOf(std::size_t i) const
{
    if (!filter_) {
        return first_ + i;
    }
    // The filter's rows count from the top, and rows that match have come
    // in at the top since.
    const TMatchingRows &filter = filter_->Get();
    return filter.StoredOf(count_ - 1 - i + (filter.ArrivedCount() - arrived_));
}

bool TSavedRows::HandedOver() const
{
    return store_->HandedOver() || (filter_ && filter_->HandedOver());
}
