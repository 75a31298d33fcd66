/*
 * Hand-written libwayland tables and request wrappers for the data-control protocol. The
 * wl_message arrays give each message's name, signature and object-argument types, and the four
 * wl_interface objects bind them to a version and counts. Each wrapper sends one request by its
 * opcode, which is the message's index in those arrays. Creating requests return a new proxy typed
 * by the interface passed, destroying ones free the proxy in the same call, and addListener
 * registers a struct of function pointers as the event table.
 */
#include "platform/linux/DataControlProtocol.h"

namespace quorvane::platform::DataControlProtocol {

namespace {

// Signatures in libwayland's notation: n new object, o object (? may be null), s string, h file
// descriptor; a leading digit is the interface version that introduced the message. Each types
// array names the interface of every object argument, in order, and null for the others.
const wl_interface *noTypes[] = { nullptr, nullptr };
const wl_interface *sourceType[] = { &sourceInterface };
const wl_interface *offerType[] = { &offerInterface };
// Follows get_data_device's "no" signature: the new device first, then the seat it is for.
const wl_interface *deviceAndSeatTypes[] = { &deviceInterface, &wl_seat_interface };

const wl_message managerRequests[] = {
    { "create_data_source", "n", sourceType },
    { "get_data_device", "no", deviceAndSeatTypes },
    { "destroy", "", noTypes },
};

// set_primary_selection stays at index 2 to keep the protocol's layout, but no opcode or wrapper
// here sends it.
const wl_message deviceRequests[] = {
    { "set_selection", "?o", sourceType },
    { "destroy", "", noTypes },
    { "set_primary_selection", "2?o", sourceType },
};

const wl_message deviceEvents[] = {
    { "data_offer", "n", offerType },
    { "selection", "?o", offerType },
    { "finished", "", noTypes },
    { "primary_selection", "2?o", offerType },
};

const wl_message sourceRequests[] = {
    { "offer", "s", noTypes },
    { "destroy", "", noTypes },
};

const wl_message sourceEvents[] = {
    { "send", "sh", noTypes },
    { "cancelled", "", noTypes },
};

// receive's "sh" has two arguments, neither of them an object, and the two null entries of noTypes
// cover both.
const wl_message offerRequests[] = {
    { "receive", "sh", noTypes },
    { "destroy", "", noTypes },
};

const wl_message offerEvents[] = {
    { "offer", "s", noTypes },
};

// Opcodes: a request's position in its interface's list above.
enum ManagerRequest : uint32_t { createDataSourceOp = 0, getDataDeviceOp = 1, destroyManagerOp = 2 };
enum DeviceRequest : uint32_t { setSelectionOp = 0, destroyDeviceOp = 1 };
enum SourceRequest : uint32_t { offerOp = 0, destroySourceOp = 1 };
enum OfferRequest : uint32_t { receiveOp = 0, destroyOfferOp = 1 };

void destroyWith(wl_proxy *proxy, uint32_t opcode)
{
    // Sends the destroy request and frees the proxy in one call, so the caller's pointer dangles
    // afterwards.
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

// libwayland keeps the pointer rather than a copy, so the listener must outlive the proxy.
template <typename Listener> void attach(wl_proxy *proxy, const Listener &listener, void *data)
{
    // libwayland reads the listener as an array of function pointers in event order.
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener *>(&listener)), data);
}

} // namespace

// Fields are name, version, request count and table, then event count and table. The manager has
// no events; manager and device are declared at version 2, source and offer at 1.
const wl_interface managerInterface = { managerName, 2, 3, managerRequests, 0, nullptr };
const wl_interface deviceInterface = { "zwlr_data_control_device_v1", 2, 3, deviceRequests, 4, deviceEvents };
const wl_interface sourceInterface = { "zwlr_data_control_source_v1", 1, 2, sourceRequests, 2, sourceEvents };
const wl_interface offerInterface = { "zwlr_data_control_offer_v1", 1, 2, offerRequests, 1, offerEvents };

wl_proxy *createSource(wl_proxy *manager)
{
    // The nullptr fills the new-object slot, and libwayland creates the returned proxy with
    // sourceInterface at the manager's version.
    return wl_proxy_marshal_flags(
        manager, createDataSourceOp, &sourceInterface, wl_proxy_get_version(manager), 0, nullptr);
}

wl_proxy *getDevice(wl_proxy *manager, wl_seat *seat)
{
    return wl_proxy_marshal_flags(
        manager, getDataDeviceOp, &deviceInterface, wl_proxy_get_version(manager), 0, nullptr, seat);
}

void destroyManager(wl_proxy *manager)
{
    destroyWith(manager, destroyManagerOp);
}

void setSelection(wl_proxy *device, wl_proxy *source)
{
    // A null source is allowed, as "?o" permits.
    wl_proxy_marshal_flags(device, setSelectionOp, nullptr, wl_proxy_get_version(device), 0, source);
}

void destroyDevice(wl_proxy *device)
{
    destroyWith(device, destroyDeviceOp);
}

void offer(wl_proxy *source, const char *mimeType)
{
    wl_proxy_marshal_flags(source, offerOp, nullptr, wl_proxy_get_version(source), 0, mimeType);
}

void destroySource(wl_proxy *source)
{
    destroyWith(source, destroySourceOp);
}

void receive(wl_proxy *offer, const char *mimeType, int32_t fd)
{
    wl_proxy_marshal_flags(offer, receiveOp, nullptr, wl_proxy_get_version(offer), 0, mimeType, fd);
}

void destroyOffer(wl_proxy *offer)
{
    destroyWith(offer, destroyOfferOp);
}

void addListener(wl_proxy *device, const DeviceListener &listener, void *data)
{
    attach(device, listener, data);
}

void addListener(wl_proxy *source, const SourceListener &listener, void *data)
{
    attach(source, listener, data);
}

void addListener(wl_proxy *offer, const OfferListener &listener, void *data)
{
    attach(offer, listener, data);
}

} // namespace quorvane::platform::DataControlProtocol
