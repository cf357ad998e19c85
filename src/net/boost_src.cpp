// The compiled parts of Asio (with its SSL support), Beast and Boost.URL, once
// for the whole program (see CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/url/src.hpp>
