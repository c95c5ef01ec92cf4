"""The server's UDP socket as an operator meets it: one port per server, and
-noip for a server without any socket. Every server binds 127.0.0.1 only."""
import socket

from orvo import Server, run_ds

IN_USE = "Couldn't allocate dedicated server IP port.\nMaybe you're trying to run dedicated server twice?"


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_second_server_on_the_same_port_fails(root):
    port = free_udp_port()
    args = ["+ip", "127.0.0.1", "+port", str(port)]
    with Server(root, args) as first:
        first.wait_for(r"Server IP address: 127\.0\.0\.1:%d" % port)

        second = run_ds(args, root, stdin_text="quit\n")
        assert second.rc == 1, second
        assert "NET_UDPSocket: bind = WSAEADDRINUSE" in second.out, second
        assert IN_USE in second.out + second.err, second

        # the first one still owns the port
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            try:
                probe.bind(("127.0.0.1", port))
                bound = True
            except OSError:
                bound = False
        assert not bound


def test_noip_opens_no_socket(root):
    port = free_udp_port()
    result = run_ds(["-noip", "+ip", "127.0.0.1", "+port", str(port)], root, stdin_text="quit\n")
    assert result.rc == 0, result
    assert "TCP/IP Disabled." in result.out, result
    assert "NET_UDPSocket" not in result.out, result
    # nothing holds the port
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", port))


def test_unusable_ip_is_a_socket_failure(root):
    # malformed dotted text is never looked up and never means "every interface"
    result = run_ds(["+ip", "1.2.3.456", "+port", str(free_udp_port())], root, stdin_text="quit\n")
    assert result.rc == 1, result
    assert "NET_UDPSocket: can't resolve interface 1.2.3.456" in result.out, result
    assert IN_USE in result.out + result.err, result


def test_fakelag_without_developer_mode_is_switched_off_by_the_frame(root):
    # the frame reads the socket even without a level, and the lag guard runs there
    with Server(root, ["+port", str(free_udp_port())], net=True) as srv:
        srv.send("developer 1")
        srv.send("net_fakelag 100")
        srv.wait_for(r"^Server must enable dev-mode to activate fakelag$")
        srv.send("net_fakelag")
        srv.wait_for(r"^net_fakelag: 0 \( 0 \)")
        assert srv.stop() == 0
