#pragma once

// OpenSSL's P-256 as an independent oracle for the curve tests: scalar multiplication and point encodings.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <vector>

class P256Oracle {
  public:
    using Bytes = std::vector<uint8_t>;

    P256Oracle() : group_(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), ctx_(BN_CTX_new()) {}
    ~P256Oracle() {
        EC_GROUP_free(group_);
        BN_CTX_free(ctx_);
    }
    P256Oracle(const P256Oracle&) = delete;
    P256Oracle& operator=(const P256Oracle&) = delete;

    // A random scalar in [1, n - 1], 32 bytes big-endian.
    Bytes RandomScalar() const {
        BIGNUM* d = BN_new();
        do {
            BN_rand_range(d, EC_GROUP_get0_order(group_));
        } while (BN_is_zero(d));
        Bytes bytes = ToBytes(d);
        BN_free(d);
        return bytes;
    }

    // d * point (an uncompressed encoding), or d * G when `point` is empty; uncompressed, or {0} for
    // infinity.
    Bytes Multiply(const Bytes& scalar, const Bytes& point = {}) const {
        BIGNUM* d = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr);
        EC_POINT* result = EC_POINT_new(group_);
        if (point.empty()) {
            EC_POINT_mul(group_, result, d, nullptr, nullptr, ctx_);
        } else {
            EC_POINT* base = EC_POINT_new(group_);
            EC_POINT_oct2point(group_, base, point.data(), point.size(), ctx_);
            EC_POINT_mul(group_, result, nullptr, base, d, ctx_);
            EC_POINT_free(base);
        }
        Bytes encoded = Encode(result);
        EC_POINT_free(result);
        BN_free(d);
        return encoded;
    }

    // The point with this X and Y parity, uncompressed; empty when X has no point.
    Bytes FromX(const Bytes& x, int yParity) const {
        BIGNUM* bx = BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr);
        EC_POINT* point = EC_POINT_new(group_);
        Bytes encoded;
        if (EC_POINT_set_compressed_coordinates(group_, point, bx, yParity, ctx_) == 1)
            encoded = Encode(point);
        EC_POINT_free(point);
        BN_free(bx);
        return encoded;
    }

    // The point whose Y is the smaller root by the toolkit's rule (Y < floor(p / 2)).
    Bytes FromXSmallerRoot(const Bytes& x) const {
        Bytes point = FromX(x, 0);
        if (point.empty()) return point;
        BIGNUM* p = BN_new();
        EC_GROUP_get_curve(group_, p, nullptr, nullptr, ctx_);
        BN_rshift1(p, p);
        BIGNUM* y = BN_bin2bn(point.data() + 33, 32, nullptr);
        const bool smaller = BN_cmp(y, p) < 0;
        BN_free(y);
        BN_free(p);
        return smaller ? point : FromX(x, 1);
    }

    // The first X from 1 up with no point on the curve.
    Bytes XWithoutPoint() const {
        Bytes x(32, 0);
        do {
            ++x[31];
        } while (!FromX(x, 0).empty());
        return x;
    }

    Bytes Order() const { return ToBytes(EC_GROUP_get0_order(group_)); }
    Bytes Prime() const {
        BIGNUM* p = BN_new();
        EC_GROUP_get_curve(group_, p, nullptr, nullptr, ctx_);
        Bytes bytes = ToBytes(p);
        BN_free(p);
        return bytes;
    }

    static Bytes ToBytes(const BIGNUM* value) {
        Bytes bytes(32);
        BN_bn2binpad(value, bytes.data(), 32);
        return bytes;
    }

  private:
    Bytes Encode(const EC_POINT* point) const {
        if (EC_POINT_is_at_infinity(group_, point)) return Bytes{0};
        Bytes encoded(65);
        EC_POINT_point2oct(group_, point, POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(),
                           ctx_);
        return encoded;
    }

    EC_GROUP* group_;
    BN_CTX* ctx_;
};
