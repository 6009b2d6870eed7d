/*
 * A hook on the constructing thread sees messages sent to that thread's windows before their
 * window procedures do, and stores its findings in the object watched_ points to.
 */
#include "support/end_watch.h"

end_watch* end_watch::watched_;

end_watch::end_watch(HWND window) : window_(window)
{
    watched_ = this;
    hook_ = SetWindowsHookExW(WH_CALLWNDPROC, on_call, nullptr, GetCurrentThreadId());
}

end_watch::~end_watch()
{
    if (hook_)
        UnhookWindowsHookEx(hook_);
    watched_ = nullptr;
}

LRESULT CALLBACK end_watch::on_call(int code, WPARAM wparam, LPARAM lparam)
{
    auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
    end_watch* w = watched_;
    if (code == HC_ACTION && w && call->hwnd && call->hwnd == w->window_.load()) {
        // One ordinary activation of a top-level window sends both messages and so adds 2.
        if ((call->message == WM_ACTIVATE && LOWORD(call->wParam) != WA_INACTIVE) ||
            (call->message == WM_NCACTIVATE && call->wParam))
            ++w->activations;
        if (call->message == WM_DESTROY && !w->destroyed) {
            w->destroyed = true;
            // Read during WM_DESTROY, which a parent gets before its children are destroyed.
            w->parent_at_end = GetAncestor(call->hwnd, GA_PARENT);
            w->child_at_end = GetWindow(call->hwnd, GW_CHILD);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}
