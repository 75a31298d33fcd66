#pragma once

#include <wayland-client.h>

#include <cstdint>

/// The Wayland protocol through which clipboard tools set and read a seat's clipboard without a
/// window or the input focus ("wlr data control", version 1 of its four interfaces), declared here
/// so that the build needs no generator. Only the regular selection is used, never the primary one.
namespace quorvane::platform::DataControlProtocol {

/// The global's interface name, as the compositor announces it.
inline constexpr char managerName[] = "zwlr_data_control_manager_v1";

extern const wl_interface managerInterface;
extern const wl_interface deviceInterface;
extern const wl_interface sourceInterface;
extern const wl_interface offerInterface;

/// Events of a device, in the protocol's order. `primarySelection` exists from version 2 only;
/// the slot is kept so that the table's layout matches the protocol's.
struct DeviceListener {
    void (*dataOffer)(void *data, wl_proxy *device, wl_proxy *offer);
    void (*selection)(void *data, wl_proxy *device, wl_proxy *offer);
    void (*finished)(void *data, wl_proxy *device);
    void (*primarySelection)(void *data, wl_proxy *device, wl_proxy *offer);
};

struct SourceListener {
    void (*send)(void *data, wl_proxy *source, const char *mimeType, int32_t fd);
    void (*cancelled)(void *data, wl_proxy *source);
};

struct OfferListener {
    void (*offer)(void *data, wl_proxy *offer, const char *mimeType);
};

// Requests. Each takes the object it is sent on; destroying requests also free the proxy.
[[nodiscard]] wl_proxy *createSource(wl_proxy *manager);
[[nodiscard]] wl_proxy *getDevice(wl_proxy *manager, wl_seat *seat);
void destroyManager(wl_proxy *manager);
void setSelection(wl_proxy *device, wl_proxy *source);
void destroyDevice(wl_proxy *device);
void offer(wl_proxy *source, const char *mimeType);
void destroySource(wl_proxy *source);
void receive(wl_proxy *offer, const char *mimeType, int32_t fd);
void destroyOffer(wl_proxy *offer);

void addListener(wl_proxy *device, const DeviceListener &listener, void *data);
void addListener(wl_proxy *source, const SourceListener &listener, void *data);
void addListener(wl_proxy *offer, const OfferListener &listener, void *data);

} // namespace quorvane::platform::DataControlProtocol
