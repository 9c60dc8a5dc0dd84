/*
 * Carries one outcome as values the record owns, with strings and bytes moved in rather than
 * shared. A record is built by the constructor or by ack(), which forwards to it, and can then be
 * changed field by field. The setters check nothing across fields, so a failed result may still
 * carry data.
 */
#pragma once
// ZVKACK: a general result record of the serial driver's programming interface: a
// success flag, a name and six data slots of fixed kinds. Any leading run of the fields
// may be given; the rest keep their defaults (none, or 0).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ZVKACK {
public:
    // Arguments are positional: ZVKACK(true, std::nullopt, 7) sets data1 to 7 and leaves data2 to
    // data4 at 0. Being explicit, it keeps a bare bool from silently becoming a record.
    explicit ZVKACK(bool success, std::optional<std::string> name = std::nullopt, uint32_t data1 = 0,
                    uint32_t data2 = 0, uint32_t data3 = 0, uint32_t data4 = 0,
                    std::optional<std::string> data5 = std::nullopt,
                    std::optional<std::vector<uint8_t>> data6 = std::nullopt)
        : name_(std::move(name)),
          success_(success),
          data1_(data1),
          data2_(data2),
          data3_(data3),
          data4_(data4),
          data5_(std::move(data5)),
          data6_(std::move(data6))
    {
    }

    // These defaults repeat the constructor's; change both together, or the same short call would
    // build different records.
    static ZVKACK ack(bool success, std::optional<std::string> name = std::nullopt, uint32_t data1 = 0,
                      uint32_t data2 = 0, uint32_t data3 = 0, uint32_t data4 = 0,
                      std::optional<std::string> data5 = std::nullopt,
                      std::optional<std::vector<uint8_t>> data6 = std::nullopt)
    {
        return ZVKACK(success, std::move(name), data1, data2, data3, data4, std::move(data5), std::move(data6));
    }

    // The reference points into the record, so it must not outlive it, and it shows the new value
    // after setName().
    const std::optional<std::string> &name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    bool success() const { return success_; }
    void setSuccess(bool success) { success_ = success; }
    uint32_t data1() const { return data1_; }
    void setData1(uint32_t data) { data1_ = data; }
    uint32_t data2() const { return data2_; }
    void setData2(uint32_t data) { data2_ = data; }
    uint32_t data3() const { return data3_; }
    void setData3(uint32_t data) { data3_ = data; }
    uint32_t data4() const { return data4_; }
    void setData4(uint32_t data) { data4_ = data; }
    const std::optional<std::string> &data5() const { return data5_; }
    void setData5(std::optional<std::string> data) { data5_ = std::move(data); }
    // No value and an empty vector are distinct states, so test the optional before reading bytes.
    const std::optional<std::vector<uint8_t>> &data6() const { return data6_; }
    void setData6(std::optional<std::vector<uint8_t>> data) { data6_ = std::move(data); }

private:
    std::optional<std::string> name_;
    bool success_;
    uint32_t data1_;
    uint32_t data2_;
    uint32_t data3_;
    uint32_t data4_;
    std::optional<std::string> data5_;
    std::optional<std::vector<uint8_t>> data6_;
};
